// scripts/install-drive-access.sh with its system folders below a temporary folder: the disk helper is copied to a
// folder only root can change and polkit is pointed there, or nothing is registered; a machine without pkexec and
// the tests' build of the helper are refused; a refused run leaves every folder as it was.

#include <QDir>
#include <QDirIterator>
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
const QString kPkexec = QStringLiteral("/usr/bin/pkexec");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below base (base included) with its kind, mode, owner and a file's size: what a run may have changed.
QStringList tree(const QString& base) {
    QStringList entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    for (QString path = base; !path.isEmpty(); path = it.hasNext() ? it.next() : QString()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        entries << QStringLiteral("%1 %2 %3:%4 %5")
                       .arg(path.mid(base.size()))
                       .arg(st.st_mode, 0, 8)
                       .arg(st.st_uid)
                       .arg(st.st_gid)
                       .arg(S_ISREG(st.st_mode) ? qint64(st.st_size) : 0);
    }
    entries.sort();
    return entries;
}

// The system folders the script fills, root's and writable by root alone, an action an earlier run registered, and
// pkexec where the program runs it (a stand-in: the script only looks at it).
bool makeSystem(const QString& base, bool withPkexec) {
    const QDir dir(base);
    if (!dir.mkpath(QStringLiteral("usr/local/libexec")) || !dir.mkpath(QStringLiteral("usr/share/polkit-1/actions")) ||
        !dir.mkpath(QStringLiteral("usr/bin")))
        return false;
    for (const char* folder : {"usr", "usr/bin", "usr/local", "usr/local/libexec", "usr/share", "usr/share/polkit-1",
                               "usr/share/polkit-1/actions"})
        if (::chmod(QFile::encodeName(base + '/' + folder).constData(), 0755) != 0)
            return false;
    QFile earlier(base + kPolicy);
    if (!earlier.open(QIODevice::WriteOnly))
        return false;
    earlier.close();
    if (!withPkexec)
        return true;
    QFile pkexec(base + kPkexec);
    if (!pkexec.open(QIODevice::WriteOnly) || pkexec.write("#!/bin/sh\n") < 0)
        return false;
    pkexec.close();
    return ::chmod(QFile::encodeName(pkexec.fileName()).constData(), 04755) == 0;
}

enum class Unsafe { None, WritableByAll, OtherOwner, OtherGroupWrites, LinkToOthersFolder, RulesFolderWritableByAll };
enum class Unfit { NoPkexec, PkexecNotSetUid, TestsHelper, TestsHelperCopied };

} // namespace

Q_DECLARE_METATYPE(Unsafe)
Q_DECLARE_METATYPE(Unfit)

class TestDriveAccessInstall : public QObject {
    Q_OBJECT

    int install(const QString& root, const QString& from) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QK_INSTALL_ROOT"), root);
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("bash"), {QStringLiteral(QK_SOURCE_DIR "/scripts/install-drive-access.sh"), from});
        if (!script.waitForFinished(-1))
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
        QTest::newRow("a rules folder anyone may write") << Unsafe::RulesFolderWritableByAll;
    }
    void registersOnlyAHelperThatOnlyRootCanChange() {
        QFETCH(Unsafe, unsafe);
        QTemporaryDir root;
        const QString base = root.path();
        const QString built = QStringLiteral(QK_BIN_DIR);
        QVERIFY(makeSystem(base, true));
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
        case Unsafe::RulesFolderWritableByAll:
            QVERIFY(QDir(base).mkdir(QStringLiteral("etc")));
            QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/etc")).constData(), 0777), 0);
            break;
        }
        QStringList before = tree(base);

        const int exitCode = install(base, built);
        if (unsafe != Unsafe::None) {
            QCOMPARE(exitCode, 1);
            QVERIFY2(m_errors.contains("not registered"), m_errors.constData());
            // Nothing was made or changed; only the earlier action is gone.
            before.removeIf([](const QString& entry) { return entry.startsWith(kPolicy + ' '); });
            QCOMPARE(tree(base), before);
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

    // Into the system's own folders, as a user runs it: in a mount namespace of its own, where what is written below
    // /usr and /etc stays in layers of the test's and /run and /sys are empty, so nothing of the machine changes.
    // pkexec is a stand-in there, whether or not the machine has it.
    void installsIntoTheSystemsOwnFolders() {
        QTemporaryDir layers;
        const QString base = layers.path();
        for (const char* folder : {"usr/bin", "usr-work", "etc", "etc-work"})
            QVERIFY(QDir(base).mkpath(QString::fromLatin1(folder)));
        QFile pkexec(base + kPkexec);
        QVERIFY(pkexec.open(QIODevice::WriteOnly) && pkexec.write("#!/bin/sh\n") > 0);
        pkexec.close();
        QCOMPARE(::chmod(QFile::encodeName(pkexec.fileName()).constData(), 04755), 0);
        const QString sandbox = QStringLiteral(
            "mount --make-rprivate / && mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /sys || exit 77\n"
            "for d in usr etc; do\n"
            "  mount -t overlay overlay -o \"lowerdir=/$d,upperdir=$1/$d,workdir=$1/$d-work\" \"/$d\" || exit 77\n"
            "done\n"
            "exec bash \"$2\" \"$3\"\n");
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QK_INSTALL_ROOT"));
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("unshare"),
                     {QStringLiteral("-m"), QStringLiteral("bash"), QStringLiteral("-c"), sandbox,
                      QStringLiteral("sandbox"), base, QStringLiteral(QK_SOURCE_DIR "/scripts/install-drive-access.sh"),
                      QStringLiteral(QK_BIN_DIR)});
        QVERIFY(script.waitForStarted());
        QVERIFY(script.waitForFinished(-1));
        const QByteArray errors = script.readAllStandardError();
        if (script.exitCode() == 77)
            QSKIP("no mount namespace with overlays here");
        QVERIFY2(script.exitCode() == 0, errors.constData());

        QStringList written;
        QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next().mid(base.size());
            if (path != kPkexec && !path.startsWith(QStringLiteral("/usr-work/")) &&
                !path.startsWith(QStringLiteral("/etc-work/")))
                written << path;
        }
        written.sort();
        QCOMPARE(written, (QStringList{kRule, kHelper, kPolicy}));
        QCOMPARE(readAll(base + kHelper), readAll(QStringLiteral(QK_BIN_DIR "/kavra-ata")));
    }

    void refusesWhereTheHelperCannotRunAsBuilt_data() {
        QTest::addColumn<Unfit>("unfit");
        QTest::addColumn<QByteArray>("named");
        QTest::newRow("no pkexec") << Unfit::NoPkexec << QByteArray("pkexec");
        QTest::newRow("pkexec not set-user-ID") << Unfit::PkexecNotSetUid << QByteArray("pkexec");
        QTest::newRow("the tests' helper") << Unfit::TestsHelper << QByteArray("the tests' build");
        QTest::newRow("the tests' helper under another folder")
            << Unfit::TestsHelperCopied << QByteArray("the tests' build");
    }
    void refusesWhereTheHelperCannotRunAsBuilt() {
        QFETCH(Unfit, unfit);
        QTemporaryDir root;
        const QString base = root.path();
        QVERIFY(makeSystem(base, unfit != Unfit::NoPkexec));
        QString from = QStringLiteral(QK_BIN_DIR);
        QTemporaryDir copied;
        switch (unfit) {
        case Unfit::NoPkexec:
            break;
        case Unfit::PkexecNotSetUid:
            QCOMPARE(::chmod(QFile::encodeName(base + kPkexec).constData(), 0755), 0);
            break;
        case Unfit::TestsHelper:
            from = QStringLiteral(QK_TEST_BIN_DIR);
            break;
        case Unfit::TestsHelperCopied:
            from = copied.path();
            QVERIFY(QFile::copy(QStringLiteral(QK_TEST_BIN_DIR "/kavra-ata"), from + QStringLiteral("/kavra-ata")));
            break;
        }
        const QStringList before = tree(base);

        QCOMPARE(install(base, from), 1);
        QFETCH(QByteArray, named);
        QVERIFY2(m_errors.contains(named), m_errors.constData());
        // Not even the earlier action is touched: it may serve a helper installed before.
        QCOMPARE(tree(base), before);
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
