// File names as text: every byte survives the way from a listing to the system call, UTF-8 names read as they
// always did, and a name that is not UTF-8 never meets its look-alike holding U+FFFD.

#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/FolderListing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qk;

class TestFileName : public QObject {
    Q_OBJECT

private slots:
    void bytesComeBackWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ascii") << QByteArray("notes.txt") << true;
        QTest::newRow("accents") << QByteArray("caf\xc3\xa9.txt") << true;
        QTest::newRow("outside the first plane") << QByteArray("\xf0\x9f\x92\xa9") << true;
        QTest::newRow("U+FFFD itself") << QByteArray("\xef\xbf\xbd.txt") << true;
        QTest::newRow("leading byte order mark") << QByteArray("\xef\xbb\xbf"
                                                               "a")
                                                 << false;
        QTest::newRow("lone 0xff") << QByteArray("\xff.txt") << false;
        QTest::newRow("latin-1") << QByteArray("caf\xe9 \xff\xfe.txt") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("over-long slash") << QByteArray("a\xc0\xaf"
                                                       "b")
                                         << false;
        QTest::newRow("cut sequence") << QByteArray("\xe2\x82") << false;
        QTest::newRow("beyond Unicode") << QByteArray("\xf4\x90\x80\x80") << false;
        // The pair's second half lies in the range that stands for raw bytes: it must stay a character.
        QTest::newRow("pair then raw byte") << QByteArray("\xf0\x9f\x92\xa9\xa9") << false;
    }
    void bytesComeBackWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString text = FileName::decode(bytes);
        QCOMPARE(FileName::encode(text), bytes);
        QCOMPARE(FileName::holdsRawBytes(text), utf8 ? false : !bytes.startsWith("\xef\xbb\xbf"));
        if (utf8) {
            QCOMPARE(text, QFile::decodeName(bytes));
            QCOMPARE(FileName::shown(text), text);
        }
    }

    void lookAlikesStayApart() {
        const QString raw = FileName::decode("\xff.txt");
        const QString twin = FileName::decode("\xef\xbf\xbd.txt");
        QVERIFY(raw != twin);
        QCOMPARE(FileName::shown(raw), twin);
        QCOMPARE(FileName::readable(raw), QStringLiteral("\\xff.txt"));
        QCOMPARE(FileName::readable(twin), twin);
        // Typed or stored text goes out as UTF-8, as it always did.
        QCOMPARE(FileName::encode(QStringLiteral("Desktop/\u00e9")), QByteArray("Desktop/\xc3\xa9"));
    }

    // A listing names each entry so that its name leads back to that entry and no other.
    void listingLeadsBackToEachFile() {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        // The temporary folder's own removal would leave the names that are not UTF-8.
        const auto removal = qScopeGuard([&folder] { FileTree::removeTree(folder); });
        const QList<QByteArray> names{"\xff.txt", "\xef\xbf\xbd.txt",
                                      "\xef\xbb\xbf"
                                      "b"};
        for (const QByteArray& name : names) {
            const int fd = ::open((folder + '/' + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }
        QList<QByteArray> listed;
        for (const FolderEntry& e : FolderListing::entries(dir.path())) {
            listed.append(FileName::encode(e.name));
            const auto entry = FolderListing::entry(dir.path() + QLatin1Char('/') + e.name);
            QVERIFY(entry);
            QCOMPARE(entry->size, qint64(FileName::encode(e.name).size()));
        }
        std::sort(listed.begin(), listed.end());
        QList<QByteArray> expected = names;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(listed, expected);
    }

    // A tree goes whole, by its names' bytes and however deep it is (here deeper than the path limit), and a link in
    // it goes without what it leads to.
    void aTreeIsRemovedWhateverItsNamesAndDepth() {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray tree = folder + "/tree";
        const QByteArray outside = folder + "/outside.txt";
        QVERIFY(::mkdir(tree.constData(), 0700) == 0);
        QVERIFY(::close(::open(outside.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0);
        QVERIFY(::close(::open((tree + "/\xff.txt").constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0);
        QVERIFY(::symlink(outside.constData(), (tree + "/link").constData()) == 0);
        const QByteArray step(240, 'd');
        int fd = ::open(tree.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < 20 && fd >= 0; ++level) {
            QVERIFY(::mkdirat(fd, step.constData(), 0700) == 0);
            const int next = ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        QVERIFY(fd >= 0);
        QVERIFY(::close(::openat(fd, "deep.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0);
        ::close(fd);

        FileTree::removeTree(tree);
        struct stat st;
        QCOMPARE(::lstat(tree.constData(), &st), -1);
        QCOMPARE(::lstat(outside.constData(), &st), 0);
    }
};

QTEST_GUILESS_MAIN(TestFileName)
#include "TestFileName.moc"
