// Chrome's bookmarks merged into another Bookmarks file: what is added where, what counts as present, how the
// file is written (one line of JSON, escapes) and kept (the backup file, the abandoned write), and the running test.

#include "bookmarks/ChromeBookmarks.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <json/reader.h>
#include <json/writer.h>

#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Runs Chrome bookmark merges on fixture files inside a temporary home and compares what is left
// on disk. Each test puts a target file in place or leaves it out, merges a fixture into it and
// reads the result back. The helpers turn that result into values that compare easily: parse()
// gives the JSON tree, itemsOf() a flat list of paths, and chromeReads() a verdict on member
// types. The target and backup paths are shared by the tests but belong to a home made anew for
// every data row, so no row sees the files of another.
QString fixture(const QString& name) {
    return QFINDTESTDATA(QStringLiteral("data/chrome/") + name + ".json");
}

// A file that cannot be opened gives the same empty array as an empty one, so a caller that needs
// the file to exist has to check for that itself, as checkWrittenFile() does.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Text that does not parse gives a null value, which callers notice through isObject() or through
// an empty item list.
Json::Value parse(const QByteArray& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The reader takes a begin and an end pointer, so the text needs no terminator. On failure a
    // fresh null is returned, because value may already hold the part read before the error.
    if (!reader->parse(text.constData(), text.constData() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

// Every item below a root folder as "folder/sub/name", folders ending in "/", in tree order.
void flatten(const Json::Value& folder, const QString& prefix, QStringList& out) {
    // The const operator[] of jsoncpp gives a null value for a missing member, and its size is 0.
    // A folder without children, or a root the file lacks, therefore adds nothing.
    const Json::Value& children = folder["children"];
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        const QString name = QString::fromStdString(children[i]["name"].asString());
        if (children[i]["type"].asString() == "folder") {
            // The slash keeps a folder apart from a url of the same name. The folder goes in
            // before its contents, so a url y in folder c in folder ab gives "ab/", "ab/c/",
            // "ab/c/y".
            out << prefix + name + '/';
            flatten(children[i], prefix + name + '/', out);
        } else {
            out << prefix + name;
        }
    }
}

// The root's own name is not part of the paths: the prefix starts empty, so lists from files whose
// roots are named differently can be compared directly.
QStringList itemsOf(const Json::Value& file, const char* root) {
    QStringList out;
    flatten(file["roots"][root], QString(), out);
    return out;
}

// The node and all below it have the members Chrome reads, of the types it writes; false names the first that has not.
bool chromeReads(const Json::Value& node, QString& bad) {
    // isObject() has to come first, since asking a string or a number for a member is an error in
    // jsoncpp. The members required of every node are tested next, and the optional ones count
    // only when present, so a node without an id passes while one with a numeric id does not.
    const bool ok =
        node.isObject() && node["name"].isString() && node["type"].isString() &&
        (node["type"].asString() == "url" ? node["url"].isString()
                                          : node["type"].asString() == "folder" && node["children"].isArray()) &&
        (!node.isMember("id") || node["id"].isString()) &&
        (!node.isMember("date_added") || node["date_added"].isString()) &&
        (!node.isMember("meta_info") || node["meta_info"].isObject());
    if (!ok) {
        // The whole node is given as text, so that the failure message shows which member is wrong
        // and everything around it.
        bad = QString::fromStdString(Json::FastWriter().write(node));
        return false;
    }
    // A url has no children member; it reads as null with size 0 and the loop is skipped.
    const Json::Value& children = node["children"];
    for (Json::ArrayIndex i = 0; i < children.size(); ++i)
        if (!chromeReads(children[i], bad))
            return false;
    if (node.isMember("meta_info"))
        for (const std::string& key : node["meta_info"].getMemberNames())
            if (!node["meta_info"][key].isString()) {
                // For a meta_info value that is no string, only its key is reported, not the node
                // it belongs to.
                bad = QString::fromStdString(key);
                return false;
            }
    return true;
}

// The bookmark bar of the target fixture in tree order. Rows whose merge appends at the end add
// their items to this list; rows that insert into an existing folder spell the whole list out. The
// folders a/bc and ab/c are there because their names run together to the same "abc".
const QStringList kTargetBar{"Mail", "News/", "News/Daily", "a/", "a/bc/", "ab/", "ab/c/", "ab/c/y"};

} // namespace

// Qt Test calls init() and cleanup() around every data row, and a _data function before the init()
// of its first row. The _data functions can therefore use fixtures but not m_home or the paths
// made from it.
class TestChromeBookmarks : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Set by init(). Their folder exists from then on but neither file does, so a test decides
    // itself whether there is a target or an earlier backup.
    QString m_target, m_bak;

    // A new merger is made for each call, so a second merge knows of the first only through the
    // files on disk. If loading fails, && keeps MergeAndSave() from running, and either failure
    // gives false.
    bool merge(const QString& sourceFile) {
        chrome merger;
        merger.ChromeTargetPath = m_target;
        merger.ChromeBakPath = m_bak;
        return merger.LoadBookmarks(sourceFile) && merger.MergeAndSave();
    }

    // What every written file must be: one line of JSON with exactly checksum, roots and version 1.
    void checkWrittenFile(const QString& path) {
        // A failed check returns from this helper only. The calling test is marked as failed but
        // runs on.
        const QByteArray text = readAll(path);
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains('\n') && !text.contains('\r'));
        // Where char is signed, a byte such as 0xE9 is -23 and would pass as less than 0x80; the
        // cast makes it 233.
        for (char c : text)
            QVERIFY2((unsigned char)c < 0x80, "only ASCII is written");
        const Json::Value file = parse(text);
        QVERIFY(file.isObject());
        // jsoncpp keeps the members of an object sorted by name, so the expected list is
        // alphabetical and says nothing about their order in the text.
        const std::vector<std::string> keys = file.getMemberNames();
        QCOMPARE(keys, (std::vector<std::string>{"checksum", "roots", "version"}));
        QCOMPARE(file["version"].asInt(), 1);
        // Only the length is checked here. The value itself is covered by the byte comparison in
        // mergedFileIsUnchanged().
        QCOMPARE(file["checksum"].asString().size(), size_t(32));
    }

private slots:
    void init() {
        m_home = std::make_unique<TempHome>();
        m_target = m_home->path() + "/Chrome/Bookmarks";
        m_bak = m_home->path() + "/Chrome/BookmarksBak";
        QVERIFY(QDir().mkpath(m_home->path() + "/Chrome"));
    }
    // Assigning in init() alone would build the next TempHome while the old one still lives and
    // destroy the old one afterwards. Resetting here ends one before the other starts.
    void cleanup() { m_home.reset(); }

    // With a target the list is what the target had plus what was added. Without one it is the
    // source's bar alone, so the first row holds none of kTargetBar.
    void merges_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<QStringList>("bar");
        QTest::newRow("no target: the source's roots")
            << "new-folder" << false
            << QStringList{"Recipes/", "Recipes/Bread", "Recipes/Cakes/", "Recipes/Cakes/Sponge"};
        QTest::newRow("same name in the same folder: not added") << "same-url" << true << kTargetBar;
        // News/Weekly comes directly after News/Daily and before a/: a new url goes to the end of
        // its own folder, not to the end of the bar.
        QTest::newRow("new url: last child of its folder")
            << "new-url" << true
            << QStringList{"Mail", "News/", "News/Daily", "News/Weekly", "a/", "a/bc/", "ab/", "ab/c/", "ab/c/y"};
        QTest::newRow("new folder: appended whole")
            << "new-folder" << true
            << kTargetBar + QStringList{"Recipes/", "Recipes/Bread", "Recipes/Cakes/", "Recipes/Cakes/Sponge"};
        QTest::newRow("url named like a target folder: not added") << "url-named-like-folder" << true << kTargetBar;
        QTest::newRow("News and news: both") << "case" << true << kTargetBar + QStringList{"news"};
        // Joined without a separator, a/bc/y and ab/c/y would both be "abcy", and the new y would
        // wrongly count as present.
        QTest::newRow("a/bc and ab/c kept apart")
            << "split-names" << true
            << QStringList{"Mail", "News/", "News/Daily", "a/", "a/bc/", "a/bc/y", "ab/", "ab/c/", "ab/c/y"};
        // The target has a folder c inside ab, yet the source's c at the top of the bar is still
        // added. What counts is the whole path, not the name.
        QTest::newRow("folder named like one elsewhere: appended whole")
            << "folder-elsewhere" << true << kTargetBar + QStringList{"c/", "c/z"};
        QTest::newRow("root folders named otherwise: one folder")
            << "root-renamed" << true
            << QStringList{"Mail", "News/", "News/Daily", "News/Weekly", "a/", "a/bc/", "ab/", "ab/c/", "ab/c/y"};
    }
    // Merges twice. The first result is checked against the expected list, and the second has to
    // leave the file exactly as it was.
    void merges() {
        QFETCH(QString, source);
        QFETCH(bool, withTarget);
        QFETCH(QStringList, bar);
        if (withTarget)
            QVERIFY(QFile::copy(fixture("target"), m_target));
        QVERIFY(merge(fixture(source)));
        checkWrittenFile(m_target);
        const Json::Value written = parse(readAll(m_target));
        QCOMPARE(itemsOf(written, "bookmark_bar"), bar);
        QVERIFY(!QFile::exists(m_target + "Temp"));
        if (withTarget) {
            // Nothing of the target is lost, its other roots included.
            QCOMPARE(itemsOf(written, "other"), QStringList{"Old"});
            QCOMPARE(itemsOf(written, "synced"), QStringList{"Phone"});
            // This has to be checked before the second merge below, which replaces the backup with
            // the file written by the first.
            QCOMPARE(readAll(m_bak), readAll(fixture("target")));
        }
        // Merging the same source again finds everything present.
        const QByteArray once = readAll(m_target);
        QVERIFY(merge(fixture(source)));
        // Comparing bytes rather than items also catches a changed order, a changed checksum or
        // different formatting.
        QCOMPARE(readAll(m_target), once);
    }

    // Varied trees (names that repeat at every depth, renamed roots, a synced root) merged each way: the file written
    // is byte for byte the one the merge has always written for them.
    void mergedFileIsUnchanged_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target"); // empty: no target file
        QTest::addColumn<QString>("written");
        QTest::newRow("a into b") << "mixed-a"
                                  << "mixed-b"
                                  << "mixed-a-into-b";
        QTest::newRow("b into a") << "mixed-b"
                                  << "mixed-a"
                                  << "mixed-b-into-a";
        QTest::newRow("a into nothing") << "mixed-a"
                                        << ""
                                        << "mixed-a-alone";
    }
    void mergedFileIsUnchanged() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, written);
        if (!target.isEmpty())
            QVERIFY(QFile::copy(fixture(target), m_target));
        QVERIFY(merge(fixture(source)));
        // The expected files end in .written, so they are looked up directly; fixture() would
        // append .json to the name.
        QCOMPARE(readAll(m_target), readAll(QFINDTESTDATA("data/chrome/" + written + ".written")));
    }

    // Nodes Chrome would not read (a url of 7, a name of null, a date as a number, ...) stay out of the user's file,
    // with all below them; each is logged. Both ways: into a target and as a target's missing root.
    void malformedSourceNodesAreSkipped_data() {
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<QStringList>("bar");
        QTest::newRow("into a target") << true << kTargetBar + QStringList{"Good", "Fresh/", "Fresh/Kept"};
        // News/ is in the source as well. Without a target it shows up as the source's own last
        // folder, while in the row above it falls together with the target's News/ and is not
        // listed twice.
        QTest::newRow("no target") << false << QStringList{"Good", "Fresh/", "Fresh/Kept", "News/"};
    }
    void malformedSourceNodesAreSkipped() {
        QFETCH(bool, withTarget);
        QFETCH(QStringList, bar);
        // Set before the merge, so that the lines it logs are the ones counted at the end.
        useEventLogOf("PC", "ann");
        if (withTarget)
            QVERIFY(QFile::copy(fixture("target"), m_target));
        QVERIFY(merge(fixture("malformed")));
        checkWrittenFile(m_target);
        const Json::Value written = parse(readAll(m_target));
        // Goes through all roots in the written file, not just the bar, so a malformed node is
        // found wherever it ended up.
        for (const std::string& root : written["roots"].getMemberNames()) {
            QString bad;
            QVERIFY2(chromeReads(written["roots"][root], bad), qPrintable(bad));
        }
        QCOMPARE(itemsOf(written, "bookmark_bar"), bar);
        // The root named 5 is left out whole; the target's own stays.
        QCOMPARE(written["roots"].isMember("other"), withTarget);
        // contains() gives 0 or 1, so this counts lines. The same 9 is expected with and without a
        // target, which means that the number of skipped nodes does not depend on how the root
        // gets into the file.
        int skipped = 0;
        for (const QString& line : eventLogLines())
            skipped += line.contains("skipped");
        QCOMPARE(skipped, 9);
    }

    // Stopped part way (Cancel, the program's end) or with the drive gone right before one of the writes (the new
    // text, the backup, the replacing): nothing more is written and both files stay as they were.
    void stoppedOrDriveGoneWritesNothing_data() {
        QTest::addColumn<int>("stopAt");      // the StopRequested call that answers true; 0: none
        QTest::addColumn<int>("driveGoneAt"); // the DrivePresent call that answers false; 0: none
        QTest::newRow("stopped at the first item") << 1 << 0;
        QTest::newRow("stopped part way") << 6 << 0;
        QTest::newRow("drive gone before the new text") << 0 << 1;
        QTest::newRow("drive gone before the backup") << 0 << 2;
        QTest::newRow("drive gone before the replacing") << 0 << 3;
    }
    // Counts the merger's questions and changes the answer at a chosen call. Afterwards the reason
    // it gives, the number of questions and the files on disk must all fit that moment.
    void stoppedOrDriveGoneWritesNothing() {
        QFETCH(int, stopAt);
        QFETCH(int, driveGoneAt);
        QVERIFY(QFile::copy(fixture("mixed-b"), m_target));
        QFile bak(m_bak);
        // 15 is the length of the text, so a short write fails here and not later as a changed
        // backup.
        QVERIFY(bak.open(QIODevice::WriteOnly) && bak.write("previous backup") == 15);
        bak.close();
        const QByteArray before = readAll(m_target);
        chrome merger;
        merger.ChromeTargetPath = m_target;
        merger.ChromeBakPath = m_bak;
        int stops = 0, drives = 0;
        // The counter is raised before it is compared, so the first call is 1 and a stopAt of 0
        // never matches. The drive's callback works the same way: with 0 it answers true at every
        // call.
        merger.StopRequested = [&] { return ++stops == stopAt; };
        merger.DrivePresent = [&] { return ++drives != driveGoneAt; };
        QVERIFY(merger.LoadBookmarks(fixture("mixed-a")));
        QVERIFY(!merger.MergeAndSave());
        QCOMPARE(merger.Stopped(), stopAt != 0);
        QCOMPARE(merger.DriveLost(), driveGoneAt != 0);
        // No question follows the one answered with false: with driveGoneAt 2 there are exactly
        // two. In the rows that stop, the count is 0, so the merge ended before it first asked
        // about the drive.
        QCOMPARE(drives, driveGoneAt);
        QCOMPARE(readAll(m_target), before);
        // Gone only before the replacing: the backup already holds the target, as it still is.
        QCOMPARE(readAll(m_bak), driveGoneAt == 3 ? before : QByteArray("previous backup"));
        // The new text must not be left behind either, even where the drive goes only after the
        // step that writes it.
        QVERIFY(!QFile::exists(m_target + "Temp"));
    }

    void writesEscapesAndKeepsTextExactly() {
        QVERIFY(QFile::copy(fixture("target"), m_target));
        QVERIFY(merge(fixture("escapes")));
        checkWrittenFile(m_target);
        const QByteArray text = readAll(m_target);
        // The raw string holds a backslash, a u and four digits as six separate characters,
        // together with the quotes around the name. The escape itself must be in the file, with
        // upper-case hex digits.
        QVERIFY(text.contains(R"("caf\u00E9")"));
        // U+1F600 lies above 0xFFFF and needs two escapes: less 0x10000 it is 0xF600, whose upper
        // ten bits give D83D and lower ten DE00.
        QVERIFY(text.contains(R"(smile \uD83D\uDE00)"));
        const Json::Value written = parse(text);
        const QStringList bar = itemsOf(written, "bookmark_bar");
        QCOMPARE(bar, kTargetBar + QStringList({"café", "C:\\users", "smile 😀"}));
        const Json::Value& children = written["roots"]["bookmark_bar"]["children"];
        // The url contains a backslash followed by u0041 as plain text. Writing and reading back
        // must keep these six characters and not turn them into the letter A.
        QCOMPARE(children[children.size() - 1]["url"].asString(), std::string("https://x.example/?q=\\u0041"));
        // The three new items are the last three children, so size - 2 is the middle one. Its
        // backslash is followed by a u that starts no escape.
        QCOMPARE(children[children.size() - 2]["name"].asString(), std::string("C:\\users"));
        // "other" merged, the source's other roots ignored, the target's kept.
        QCOMPARE(itemsOf(written, "other"), (QStringList{"Old", "Other new"}));
        QCOMPARE(itemsOf(written, "synced"), QStringList{"Phone"});
    }

    // The first merge finds no target and creates it; the second finds that file. The backup must
    // then hold the first result byte for byte, and the target the items of both sources.
    void secondBackupKeepsTheTargetBeforeIt() {
        QVERIFY(merge(fixture("new-url")));
        const QByteArray first = readAll(m_target);
        QVERIFY(merge(fixture("new-folder")));
        QCOMPARE(readAll(m_bak), first);
        checkWrittenFile(m_target);
        QCOMPARE(itemsOf(parse(readAll(m_target)), "bookmark_bar"),
                 (QStringList{"News/", "News/Weekly", "Recipes/", "Recipes/Bread", "Recipes/Cakes/",
                              "Recipes/Cakes/Sponge"}));
    }

    // An empty box means that the merge fails without showing a dialog.
    void failedWritesLeaveBothFiles_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("box");
        QTest::newRow("a line over 2048 bytes")
            << "long-url" << readAll(fixture("target")) << "Name or url characters too long, sync fail.";
        QTest::newRow("a target that is no JSON") << "new-url" << QByteArray("{\"roots\": {\"bookmark_bar\": ") << "";
    }
    void failedWritesLeaveBothFiles() {
        QFETCH(QString, source);
        QFETCH(QByteArray, target);
        QFETCH(QString, box);
        // Has to exist before the merge to record the box it shows.
        DialogRecorder dialogs;
        QFile file(m_target);
        // Written by hand rather than copied, because one of the rows needs text that is no valid
        // file. close() flushes it to disk before the merge reads it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(target) == target.size());
        file.close();
        QFile bak(m_bak);
        QVERIFY(bak.open(QIODevice::WriteOnly) && bak.write("previous backup") == 15);
        bak.close();
        QVERIFY(!merge(fixture(source)));
        QCOMPARE(readAll(m_target), target);
        QCOMPARE(readAll(m_bak), QByteArray("previous backup"));
        QVERIFY(!QFile::exists(m_target + "Temp"));
        QCOMPARE(dialogs.texts(), box.isEmpty() ? QStringList() : QStringList{box});
    }

    // A source of zero bytes and a source that does not exist are both refused, and neither leads
    // to a target being created.
    void emptySourceFails() {
        QFile empty(m_home->path() + "/empty");
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(!merge(empty.fileName()));
        QVERIFY(!merge(m_home->path() + "/does-not-exist"));
        QVERIFY(!QFile::exists(m_target));
    }

    void chromeRunning_data() {
        QTest::addColumn<QString>("link"); // %1: this host, %2: this process
        QTest::addColumn<bool>("running");
        QTest::newRow("live process of this host") << "%1-%2" << true;
        // The number fits a signed 32-bit int but is far above the largest process id Linux hands
        // out (4194304), so no process can have it.
        QTest::newRow("dead process") << "%1-2147483600" << false;
        QTest::newRow("another host") << "elsewhere.example-%2" << false;
        QTest::newRow("no link") << "" << false;
    }
    void chromeRunning() {
        QFETCH(QString, link);
        const QString root = m_home->configHome() + "/google-chrome";
        QVERIFY(QDir().mkpath(root + "/Default"));
        // The array starts zeroed and the call gets one byte less than its size, so the name stays
        // terminated even if it is cut off.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // Makes a symbolic link whose target is just the text host-pid and names no real file. The
        // information is in the link itself, so an existence check that follows the link would say
        // no.
        if (!link.isEmpty())
            QVERIFY(QFile::link(link.arg(QString::fromLocal8Bit(host)).arg(::getpid()), root + "/SingletonLock"));
        // The lock lies in the google-chrome folder, one level above the profile folder Default,
        // while the argument is the path of the bookmarks file. That file does not exist in this
        // test.
        QTEST(chrome::IsChromeRunning(root + "/Default/Bookmarks"), "running");
    }
};

QTEST_MAIN(TestChromeBookmarks)
#include "TestChromeBookmarks.moc"
