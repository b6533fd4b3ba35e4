// scripts/install-drive-access.sh with its system folders below a temporary folder: the disk helper is copied to a
// folder only root can change and polkit is pointed there, or nothing is registered.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;
const QString kHelper = QStringLiteral("/usr/local/libexec/quillmere-kavra/kavra-ata");
const QString kPolicy = QStringLiteral("/usr/share/polkit-1/actions/org.quillmere.kavra.ata.policy");
const QString kRule = QStringLiteral("/etc/udev/rules.d/70-quillmere-kavra-genesys.rules");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class Unsafe { None, WritableByAll, OtherOwner, OtherGroupWrites, LinkToOthersFolder };

} // namespace

Q_DECLARE_METATYPE(Unsafe)

class TestDriveAccessInstall : public QObject {
    Q_OBJECT

    int install(const QString& root, const QString& from) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QK_INSTALL_ROOT"), root);
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("bash"), {QStringLiteral(QK_SOURCE_DIR "/scripts/install-drive-access.sh"), from});
        if (!script.waitForFinished(30000))
            return -1;
        m_errors = script.readAllStandardError();
        return script.exitCode();
    }
    QByteArray m_errors;

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("the script installs files owned by root");
    }

    void registersOnlyAHelperThatOnlyRootCanChange_data() {
        QTest::addColumn<Unsafe>("unsafe");
        QTest::newRow("fresh system folders") << Unsafe::None;
        QTest::newRow("a folder anyone may write") << Unsafe::WritableByAll;
        QTest::newRow("a folder of another user") << Unsafe::OtherOwner;
        QTest::newRow("a folder its group may write") << Unsafe::OtherGroupWrites;
        QTest::newRow("a link to another user's folder") << Unsafe::LinkToOthersFolder;
    }
    void registersOnlyAHelperThatOnlyRootCanChange() {
        QFETCH(Unsafe, unsafe);
        QTemporaryDir root;
        const QString base = root.path();
        const QString built = QStringLiteral(QK_BIN_DIR);
        QVERIFY(QDir(base).mkpath(QStringLiteral("usr/local/libexec")));
        QVERIFY(QDir(base).mkpath(QStringLiteral("usr/share/polkit-1/actions")));
        for (const char* folder :
             {"usr", "usr/local", "usr/local/libexec", "usr/share", "usr/share/polkit-1", "usr/share/polkit-1/actions"})
            QCOMPARE(::chmod(QFile::encodeName(base + '/' + folder).constData(), 0755), 0);
        // An action an earlier run registered.
        QFile earlier(base + kPolicy);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        const QByteArray local = QFile::encodeName(base + QStringLiteral("/usr/local"));
        const QByteArray libexec = QFile::encodeName(base + QStringLiteral("/usr/local/libexec"));
        switch (unsafe) {
        case Unsafe::None:
            break;
        case Unsafe::WritableByAll:
            QCOMPARE(::chmod(local.constData(), 0777), 0);
            break;
        case Unsafe::OtherOwner:
            QCOMPARE(::chown(libexec.constData(), kOtherUser, 0), 0);
            break;
        case Unsafe::OtherGroupWrites:
            QCOMPARE(::chown(local.constData(), 0, kOtherUser), 0);
            QCOMPARE(::chmod(local.constData(), 0775), 0);
            break;
        case Unsafe::LinkToOthersFolder: {
            const QByteArray elsewhere = QFile::encodeName(base + QStringLiteral("/elsewhere"));
            QVERIFY(QDir().rmdir(QFile::decodeName(libexec)));
            QVERIFY(QDir().mkdir(QFile::decodeName(elsewhere)));
            QCOMPARE(::chown(elsewhere.constData(), kOtherUser, kOtherUser), 0);
            QVERIFY(QFile::link(QStringLiteral("../../elsewhere"), QFile::decodeName(libexec)));
            break;
        }
        }

        const int exitCode = install(base, built);
        if (unsafe != Unsafe::None) {
            QCOMPARE(exitCode, 1);
            QVERIFY2(m_errors.contains("not registered"), m_errors.constData());
            QVERIFY(!QFile::exists(base + kPolicy));
            return;
        }
        QVERIFY2(exitCode == 0, m_errors.constData());
        // A copy of the built helper, root's and writable by root alone, is what polkit runs.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(base + kHelper).constData(), &st), 0);
        QCOMPARE(int(st.st_uid), 0);
        QCOMPARE(int(st.st_gid), 0);
        QCOMPARE(int(st.st_mode & 07777), 0755);
        QCOMPARE(readAll(base + kHelper), readAll(built + QStringLiteral("/kavra-ata")));
        QVERIFY(
            readAll(base + kPolicy)
                .contains("<annotate key=\"org.freedesktop.policykit.exec.path\">" + kHelper.toUtf8() + "</annotate>"));
        QVERIFY(!readAll(base + kPolicy).contains(built.toUtf8()));
        // The seated user gets the Genesys disk bridges only, not every device of the maker.
        const QByteArray rule = readAll(base + kRule);
        QVERIFY(rule.contains("ATTR{idVendor}==\"05e3\", ATTR{idProduct}==\"0701|0702|0718|0719|0731\""));
        QCOMPARE(rule.count("TAG+=\"uaccess\""), 1);

        // Running it again replaces the helper in place.
        QCOMPARE(install(base, built), 0);
        QCOMPARE(readAll(base + kHelper), readAll(built + QStringLiteral("/kavra-ata")));
        QVERIFY(!QFile::exists(base + kHelper + QStringLiteral(".new")));
    }

    void refusesAFolderWithoutTheHelper() {
        QTemporaryDir root;
        QTemporaryDir empty;
        QCOMPARE(install(root.path(), empty.path()), 2);
        QVERIFY(!QFile::exists(root.path() + kPolicy));
    }
};

QTEST_GUILESS_MAIN(TestDriveAccessInstall)
#include "TestDriveAccessInstall.moc"
