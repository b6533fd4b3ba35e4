/*
 * Drives a SourceSelection and its FolderTree over files laid out on disk, and checks the entries,
 * the tick states of tree nodes and the rows of the shown folder. A test usually writes its files,
 * calls build and then presses nodes or rows; the press and lookup helpers go through m_sel, so
 * they need build to have run. Many tests are tables whose steps are short texts carried out by
 * run. A folder below the desktop can be named in two forms, as Desktop/F or by its full path
 * under the home folder, and several tests check that both forms act as one folder.
 */
#include "tasks/SourceSelection.h"

#include "engine/Job.h"
#include "engine/SizeCount.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/PickerHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

using namespace qk;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(qk::FolderTree::Variant)

class TestSourceSelection : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PickerHome> m_home;
    // Held for its lifetime alone: it is made after the home and released before it.
    std::unique_ptr<test::DialogRecorder> m_dialogs;
    std::unique_ptr<FolderTree> m_tree;
    // A raw pointer that this class never deletes. Treat it as valid only while m_tree lives:
    // after m_tree.reset() it must not be used until build has run again.
    SourceSelection* m_sel = nullptr;

    // The argument brings its own leading slash, as in home("/Desktop/F/b").
    QString home(const QString& rel = {}) const { return m_home->path(rel); }
    QString desktop(const QString& rel = {}) const { return m_home->desktop(rel); }
    // A failing QVERIFY returns from this helper only. The calling test is marked as failed but
    // runs on.
    static void mkdir(const QString& path) { QVERIFY(QDir().mkpath(path)); }
    static void write(const QString& path, qint64 size = 1) { QVERIFY(test::PickerHome::write(path, size)); }
    void layout(const QStringList& items) { m_home->layout(items); }
    // The selection is created between the tree and InitDstTree, so it is already in place when
    // the tree is initialised. A second call constructs the new tree before the assignment
    // destroys the old one, which is why tests that switch the variant reset m_tree first.
    void build(FolderTree::Variant variant = FolderTree::Variant::WizardSource) {
        m_tree = std::make_unique<FolderTree>(variant);
        m_sel = new SourceSelection(m_tree.get(), SourceSelection::switchesFor(variant));
        m_tree->InitDstTree();
    }
    QTreeWidgetItem* node(const QString& path) const { return m_sel->nodeOf(path); }
    // Computer is fetched through computerNode instead of a path lookup. A path without a node
    // fails here with the path as message, before a null node can reach pressNode.
    void press(const QString& path) {
        QTreeWidgetItem* n = path == u"Computer"_s ? m_tree->computerNode() : node(path);
        QVERIFY2(n, qPrintable(path));
        m_sel->pressNode(n);
    }
    // Moves the current item, after which rows() holds that folder's content. Nothing is pressed,
    // yet in the sync variant the move itself empties the entries.
    void show(const QString& path) { m_tree->setCurrentItem(node(path)); }
    // The index follows the present sort order, so it goes stale once a column click or another
    // folder changes the rows. The match is exact and respects case; -1 means no such row.
    int rowOf(const QString& name) const {
        for (int i = 0; i < m_sel->rows().size(); ++i)
            if (m_sel->rows().at(i).name == name)
                return i;
        return -1;
    }
    // Looks the row up anew for each press, so steps can name files without depending on their
    // position.
    void pressRow(const QString& name) {
        const int row = rowOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        m_sel->pressFileRow(row);
    }
    // One step of a table: "tree <path>", "row <name>" (in the shown folder) or "show <path>".
    void run(const QString& step) {
        // Taking everything from field 1 on keeps later spaces: "row a b.txt" gives "a b.txt".
        // There is also a load step, whose argument is split at the bar: "load Desktop|Desktop/F"
        // hands loadEntries two paths.
        const QString arg = step.section(u' ', 1);
        if (step.startsWith(u"tree "_s))
            press(arg);
        else if (step.startsWith(u"row "_s))
            pressRow(arg);
        else if (step.startsWith(u"show "_s))
            show(arg);
        else if (step.startsWith(u"load "_s))
            m_sel->loadEntries(arg.split(u'|'));
        else
            QFAIL(qPrintable(u"unknown step "_s + step));
    }
    // Qt Test runs a _data function before init, when m_home does not exist yet. Tables therefore
    // write <home> as a placeholder, and the test body has it replaced here.
    QStringList names(const QStringList& rel) const {
        QStringList paths = rel;
        paths.replaceInStrings(u"<home>"_s, home());
        return paths;
    }
    // Returned as an int because QCOMPARE wants the same type on both sides; the expected enum
    // values are cast to match.
    int state(const QString& path) const { return SourceSelection::stateOf(node(path)); }

private slots:
    // Runs before each row of a table too, so no row sees the files or ticks of another.
    void init() {
        m_home = std::make_unique<test::PickerHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
    }
    // Releases in reverse order of creation: the tree goes first, while the home it was built over
    // still exists. This runs after a failed test as well.
    void cleanup() {
        m_tree.reset();
        m_sel = nullptr;
        m_dialogs.reset();
        m_home.reset();
    }

    // In the files column a trailing slash marks a folder. The entries column is compared as a
    // list, so the order of the entries is checked along with their content.
    void treePressesKeepTheEntries_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("entries");
        const QStringList f{u"F/a/"_s, u"F/b/"_s, u"F/c.txt"_s, u"other/"_s};
        QTest::newRow("a folder") << f << QStringList{u"tree Desktop/F"_s} << QStringList{u"Desktop/F"_s};
        QTest::newRow("pressed twice") << f << QStringList{u"tree Desktop/F"_s, u"tree Desktop/F"_s} << QStringList{};
        // F can no longer stand as one entry, so the items of F that stay ticked replace it.
        QTest::newRow("a sub-folder unticked splits its folder")
            << f << QStringList{u"tree Desktop/F"_s, u"tree Desktop/F/a"_s}
            << QStringList{u"Desktop/F/b"_s, u"Desktop/F/c.txt"_s};
        // Two levels have to be opened to leave out deep. What remains of F/a comes first in the
        // list, followed by what remains of F.
        QTest::newRow("split level by level")
            << QStringList{u"F/a/deep/"_s, u"F/a/other/"_s, u"F/a/x.txt"_s, u"F/b/"_s, u"F/c.txt"_s, u"G/"_s}
            << QStringList{u"tree Desktop/F"_s, u"tree Desktop/F/a/deep"_s}
            << QStringList{u"Desktop/F/a/other"_s, u"Desktop/F/a/x.txt"_s, u"Desktop/F/b"_s, u"Desktop/F/c.txt"_s};
        // The new entry covers F/a, so the older one has to go or the folder would be held twice.
        QTest::newRow("a folder takes the place of what it holds")
            << f << QStringList{u"tree Desktop/F/a"_s, u"tree Desktop/F"_s} << QStringList{u"Desktop/F"_s};
        // Ticking c.txt completes F, and three entries become Desktop/P/F. F is all that P holds,
        // so that entry becomes Desktop/P in turn. The climb ends there: no entry for Desktop is
        // expected, though P is the sole item laid out on it.
        QTest::newRow("ticking every item promotes, and on up while each level is complete")
            << QStringList{u"P/F/a/"_s, u"P/F/b/"_s, u"P/F/c.txt"_s}
            << QStringList{u"tree Desktop/P/F/a"_s, u"tree Desktop/P/F/b"_s, u"show Desktop/P/F"_s, u"row c.txt"_s}
            << QStringList{u"Desktop/P"_s};
        // c.txt is still unticked, and entering F would take it in.
        QTest::newRow("no promotion while one item is left")
            << f << QStringList{u"tree Desktop/F/a"_s, u"tree Desktop/F/b"_s}
            << QStringList{u"Desktop/F/a"_s, u"Desktop/F/b"_s};
        // Here the untick comes from a file row and the deeper items end up last: G and p.txt
        // remain from P, then f2.txt from F. An untick in the tree, as in the level by level case,
        // lists the deeper items first.
        QTest::newRow("a file unticked in a folder of a ticked folder")
            << QStringList{u"P/F/f1.txt"_s, u"P/F/f2.txt"_s, u"P/G/"_s, u"P/p.txt"_s}
            << QStringList{u"tree Desktop/P"_s, u"show Desktop/P/F"_s, u"row f1.txt"_s}
            << QStringList{u"Desktop/P/G"_s, u"Desktop/P/p.txt"_s, u"Desktop/P/F/f2.txt"_s};
        QTest::newRow("the root and Computer change nothing")
            << f << QStringList{u"tree Desktop/F/a"_s, u"tree Computer"_s} << QStringList{u"Desktop/F/a"_s};
    }
    void treePressesKeepTheEntries() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, entries);
        layout(files);
        build();
        for (const QString& step : steps)
            run(step);
        QCOMPARE(m_sel->entries(), entries);
        QCOMPARE(SourceSelection::stateOf(m_tree->rootNode()), int(SourceSelection::NoBox));
        QCOMPARE(SourceSelection::stateOf(m_tree->computerNode()), int(SourceSelection::NoBox));
        // An invalid value makes the view draw no box at all, whereas Qt::Unchecked would draw an
        // empty one.
        QVERIFY(!m_tree->computerNode()->data(0, Qt::CheckStateRole).isValid());
        // A node shows ticked exactly when an entry covers it.
        for (const QString& folder : {u"Desktop/F"_s, u"Desktop/F/a"_s, u"Desktop/F/b"_s}) {
            // The layouts that start at P have no F directly on the desktop, so these paths have
            // no node there.
            if (!node(folder))
                continue;
            // The added slash stops an entry Desktop/F from covering a sibling such as Desktop/Fx,
            // while Desktop/F/a is still covered.
            const bool covered = std::any_of(entries.cbegin(), entries.cend(), [&](const QString& e) {
                return folder == e || folder.startsWith(e + u'/');
            });
            // A folder with only some of its items entered is expected to be Unchecked; there is
            // no state in between.
            QCOMPARE(state(folder), covered ? int(SourceSelection::Checked) : int(SourceSelection::Unchecked));
        }
    }

    void aSplitKeepsTheStatesOfWhatStaysTicked() {
        layout({u"F/a/deep/"_s, u"F/a/other/"_s, u"F/b/late/"_s});
        build();
        press(u"Desktop/F"_s);
        press(u"Desktop/F/a/deep"_s);
        // F and F/a both lose their tick because deep, below them, is no longer selected. Their
        // other children now have entries of their own and stay ticked.
        QCOMPARE(state(u"Desktop/F"_s), int(SourceSelection::Unchecked));
        QCOMPARE(state(u"Desktop/F/a"_s), int(SourceSelection::Unchecked));
        QCOMPARE(state(u"Desktop/F/a/other"_s), int(SourceSelection::Checked));
        QCOMPARE(state(u"Desktop/F/b"_s), int(SourceSelection::Checked));
        // The drive-path twins follow, without entries of their own.
        QCOMPARE(state(home(u"/Desktop/F/b"_s)), int(SourceSelection::Checked));
        QCOMPARE(state(home(u"/Desktop/F/a"_s)), int(SourceSelection::Unchecked));
        // Folders loaded later under a ticked folder come ticked.
        QTreeWidgetItem* b = node(u"Desktop/F/b"_s);
        // Makes sure that late has not been loaded so far, so the tick found below can only come
        // from the expansion.
        QVERIFY(FolderTree::isUnloaded(b));
        m_tree->expandItem(b);
        QCOMPARE(state(u"Desktop/F/b/late"_s), int(SourceSelection::Checked));
    }

    // The extra item lies in F on disk but has no node and no row. Entering F for a and b would
    // also cover something the user was never shown, so the two entries have to stay apart.
    void entriesTheTreeNeverListsStopAPromotion_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("nothing else") << QString() << QStringList{u"Desktop/F"_s};
        QTest::newRow("a symbolic link") << u"link"_s << QStringList{u"Desktop/F/a"_s, u"Desktop/F/b"_s};
        QTest::newRow("a FIFO") << u"fifo"_s << QStringList{u"Desktop/F/a"_s, u"Desktop/F/b"_s};
    }
    void entriesTheTreeNeverListsStopAPromotion() {
        QFETCH(QString, extra);
        QFETCH(QStringList, entries);
        layout({u"F/a/"_s, u"F/b/"_s});
        if (extra == u"link"_s)
            QVERIFY(QFile::link(desktop(u"/F/a"_s), desktop(u"/F/link"_s)));
        if (extra == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(desktop(u"/F/fifo"_s)).constData(), 0600), 0);
        build();
        press(u"Desktop/F/a"_s);
        press(u"Desktop/F/b"_s);
        QCOMPARE(m_sel->entries(), entries);
        QCOMPARE(state(u"Desktop/F"_s), int(extra.isEmpty() ? SourceSelection::Checked : SourceSelection::Unchecked));
        // The file list shows neither.
        show(u"Desktop/F"_s);
        // There are two rows, a and b, in each of the three cases, so the rows alone do not tell
        // why F was not promoted.
        QCOMPARE(m_sel->rows().size(), 2);
    }

    void twinsTickAndUntickTogether_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("display form") << QStringList{u"tree Desktop/x"_s} << QStringList{u"Desktop/x"_s};
        // An entry keeps the form in which it was pressed; it is not rewritten to the display
        // form.
        QTest::newRow("drive form") << QStringList{u"tree <home>/Desktop/x"_s} << QStringList{u"<home>/Desktop/x"_s};
        QTest::newRow("ticked as Desktop/x, unticked on its drive path")
            << QStringList{u"tree Desktop/x"_s, u"tree <home>/Desktop/x"_s} << QStringList{};
        QTest::newRow("ticked on its drive path, unticked as Desktop/x")
            << QStringList{u"tree <home>/Desktop/x"_s, u"tree Desktop/x"_s} << QStringList{};
        QTest::newRow("the desktop itself and its folder")
            << QStringList{u"tree Desktop"_s, u"tree <home>/Desktop"_s} << QStringList{};
        // The press comes in the drive form, but the entry being split is Desktop/x, so what
        // remains is written in that entry's form, Desktop/x/y.
        QTest::newRow("a folder inside a ticked twin unticks")
            << QStringList{u"tree Desktop/x"_s, u"tree <home>/Desktop/x/in"_s} << QStringList{u"Desktop/x/y"_s};
    }
    void twinsTickAndUntickTogether() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, entries);
        layout({u"x/in/"_s, u"x/y/"_s});
        build();
        for (const QString& step : names(steps))
            run(step);
        QCOMPARE(m_sel->entries(), names(entries));
        const int expected = entries.isEmpty() ? SourceSelection::Unchecked : SourceSelection::Checked;
        // Only the last row of the table ends its steps at in. There x is partly selected, so its
        // two children are compared instead of x and its twin.
        if (!steps.last().endsWith(u"/in"_s)) {
            QCOMPARE(state(u"Desktop/x"_s), expected);
            QCOMPARE(state(home(u"/Desktop/x"_s)), expected);
        } else {
            QCOMPARE(state(u"Desktop/x/in"_s), int(SourceSelection::Unchecked));
            QCOMPARE(state(u"Desktop/x/y"_s), int(SourceSelection::Checked));
        }
    }

    void fileListPresses_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("folderState");
        const int on = SourceSelection::Checked;
        const int off = SourceSelection::Unchecked;
        QTest::newRow("1: a file") << QStringList{u"row f1.txt"_s} << QStringList{u"Desktop/F/f1.txt"_s} << off;
        // F holds exactly these four items, so the fourth press completes it and the four entries
        // give way to one for the folder.
        QTest::newRow("1: every row ticked enters the folder")
            << QStringList{u"row f1.txt"_s, u"row f2.txt"_s, u"row s"_s, u"row f3"_s} << QStringList{u"Desktop/F"_s}
            << on;
        QTest::newRow("2: a folder row") << QStringList{u"row s"_s} << QStringList{u"Desktop/F/s"_s} << off;
        QTest::newRow("3: a folder row unticked") << QStringList{u"row s"_s, u"row s"_s} << QStringList{} << off;
        // The row starts out ticked through the entry of F, with no entry of its own. One press
        // therefore unticks it and leaves the three files as entries.
        QTest::newRow("3: a folder row unticked in a ticked folder")
            << QStringList{u"tree Desktop/F"_s, u"row s"_s}
            << QStringList{u"Desktop/F/f1.txt"_s, u"Desktop/F/f2.txt"_s, u"Desktop/F/f3"_s} << off;
        QTest::newRow("4: a file unticked in a ticked folder")
            << QStringList{u"tree Desktop/F"_s, u"row f1.txt"_s}
            << QStringList{u"Desktop/F/f2.txt"_s, u"Desktop/F/f3"_s, u"Desktop/F/s"_s} << off;
        QTest::newRow("5: a file ticked and unticked")
            << QStringList{u"row f1.txt"_s, u"row f1.txt"_s} << QStringList{} << off;
    }
    void fileListPresses() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, entries);
        QFETCH(int, folderState);
        layout({u"F/f1.txt"_s, u"F/f2.txt"_s, u"F/f3"_s, u"F/s/"_s});
        build();
        show(u"Desktop/F"_s);
        // Created after show, so that only signals caused by the steps are counted.
        QSignalSpy changes(m_sel, &SourceSelection::selectionChanged);
        for (const QString& step : steps)
            run(step);
        QCOMPARE(m_sel->entries(), entries);
        QCOMPARE(state(u"Desktop/F"_s), folderState);
        // One signal for each press, however much the list changes: the fourth tick that turns
        // four entries into one still signals once.
        QCOMPARE(changes.size(), steps.size());
        // The rows show what the entries hold.
        for (const SourceSelection::FileRow& row : m_sel->rows())
            QCOMPARE(row.checked,
                     folderState == SourceSelection::Checked || entries.contains(u"Desktop/F/"_s + row.name));
    }

    // Calls FileListViewMouseDown directly. A pressFileRow on the same unticked row would enter
    // the file, as the first case of fileListPresses shows.
    void untickingAFileNotInTheListAsksForNoCount() {
        layout({u"F/f1.txt"_s, u"F/f2.txt"_s});
        build();
        show(u"Desktop/F"_s);
        QSignalSpy changes(m_sel, &SourceSelection::selectionChanged);
        m_sel->FileListViewMouseDown(rowOf(u"f1.txt"_s)); // the row is unticked and has no entry
        QCOMPARE(changes.size(), 0);
        QVERIFY(m_sel->entries().isEmpty());
    }

    void encryptEntersTheOnlyRowItself_data() {
        QTest::addColumn<QString>("item");
        QTest::newRow("a file") << u"only.txt"_s;
        QTest::newRow("a folder") << u"only/"_s;
    }
    void encryptEntersTheOnlyRowItself() {
        QFETCH(QString, item);
        layout({u"F/"_s + item, u"G/"_s});
        build(FolderTree::Variant::EncryptSource);
        show(u"Desktop/F"_s);
        // Row names have no trailing slash, so the mark for a folder is cut off: "only/" becomes
        // "only", while "only.txt" stays whole.
        pressRow(item.chopped(item.endsWith(u'/') ? 1 : 0));
        QCOMPARE(m_sel->entries(), QStringList{u"Desktop/F/"_s + item.chopped(item.endsWith(u'/') ? 1 : 0)});
        // The node of F shows ticked although the entry is the item inside it, so in this variant
        // a ticked folder need not have an entry that covers it.
        QCOMPARE(state(u"Desktop/F"_s), int(SourceSelection::Checked));
        // The wizard takes the folder.
        m_tree.reset();
        build(FolderTree::Variant::WizardSource);
        show(u"Desktop/F"_s);
        pressRow(item.chopped(item.endsWith(u'/') ? 1 : 0));
        // With a single item in F the first tick already completes the folder, and the wizard
        // promotes it.
        QCOMPARE(m_sel->entries(), QStringList{u"Desktop/F"_s});
    }

    void encryptListsNoSystemEntries() {
        layout({u"F/x.txt"_s});
        build(FolderTree::Variant::EncryptSource);
        m_tree->setCurrentItem(node(u"/"_s));
        QVERIFY(rowOf(u"proc"_s) < 0);
        QVERIFY(rowOf(u"etc"_s) < 0);
        m_tree.reset();
        build(FolderTree::Variant::WizardSource);
        m_tree->setCurrentItem(node(u"/"_s));
        // Serves as the control: the same folder does list etc in the wizard, so its absence above
        // comes from the variant.
        QVERIFY(rowOf(u"etc"_s) >= 0);
    }

    // In this variant a press enters the items of the folder one by one, not the folder. A second
    // press gives the same five entries again instead of unticking them.
    void syncPressListsTheFolderEntries() {
        layout({u"F/1.txt"_s, u"F/2.txt"_s, u"F/3.txt"_s, u"F/s/"_s, u"F/t/"_s, u"G/"_s});
        build(FolderTree::Variant::SyncLeft);
        const QStringList five{u"Desktop/F/1.txt"_s, u"Desktop/F/2.txt"_s, u"Desktop/F/3.txt"_s, u"Desktop/F/s"_s,
                               u"Desktop/F/t"_s};
        press(u"Desktop/F"_s);
        QCOMPARE(m_sel->entries(), five);
        press(u"Desktop/F"_s);
        QCOMPARE(m_sel->entries(), five);
        QVERIFY(!node(u"Desktop/F"_s)->data(0, Qt::CheckStateRole).isValid()); // no boxes drawn
        // Moving the selection empties the list.
        show(u"Desktop/G"_s);
        QVERIFY(m_sel->entries().isEmpty());
    }

    // The sizes pin the rounding to whole KB: 100 / 1024 is about 0.1 and gives 0, so it does not
    // round up, and 5000 / 1024 is about 4.9 and gives 5, so it does not cut off. An unknown
    // extension is shown as the type itself. <mime> stands for a description whose wording can
    // differ between systems.
    void fileListRows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("type");
        QTest::newRow("100 bytes") << u"a.zzqq"_s << qint64(100) << u"0 KB"_s << u"zzqq"_s;
        QTest::newRow("no extension, unknown type") << u"noext"_s << qint64(5000) << u"5 KB"_s << QString();
        QTest::newRow("a known type") << u"n.txt"_s << qint64(1024 * 1000) << u"1,000 KB"_s << u"<mime>"_s;
    }
    void fileListRows() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, sizeText);
        QFETCH(QString, type);
        write(desktop(u"/F/"_s + name), size);
        mkdir(desktop(u"/F/sub"_s));
        build();
        show(u"Desktop/F"_s);
        // The folder was shown as Desktop/F, but listedFolder gives its full path on disk.
        QCOMPARE(m_sel->listedFolder(), desktop(u"/F"_s));
        const SourceSelection::FileRow row = m_sel->rows().at(rowOf(name));
        QCOMPARE(row.sizeText, sizeText);
        // For the known type it is enough that some description appears and that it is not just
        // the extension.
        if (type == u"<mime>"_s)
            QVERIFY(!row.typeText.isEmpty() && row.typeText != u"txt"_s);
        else
            QCOMPARE(row.typeText, type);
        // Checks the shape alone, since the time is that of the write: year first, and AM or PM in
        // front of the hour.
        QVERIFY2(QRegularExpression(u"^\\d{4}/\\d{2}/\\d{2} (AM|PM) \\d{2}:\\d{2}$"_s).match(row.dateText).hasMatch(),
                 qPrintable(row.dateText));
        const SourceSelection::FileRow folder = m_sel->rows().at(rowOf(u"sub"_s));
        QVERIFY(folder.folder);
        QVERIFY(folder.sizeText.isEmpty());
        // The root and Computer list nothing.
        m_tree->setCurrentItem(m_tree->computerNode());
        QVERIFY(m_sel->rows().isEmpty());
        m_tree->setCurrentItem(m_tree->rootNode());
        QVERIFY(m_sel->rows().isEmpty());
    }

    // The texts are 1,000 KB, 9 KB, 999 KB and 10 KB, with 8, 4, 6 and 5 characters, so by length
    // the order is b, d, c, a. Plain text comparison would put 1,000 KB first.
    void sizeColumnSortsByTextLength() {
        for (const auto& [name, kb] :
             {std::pair{u"a"_s, 1000}, std::pair{u"b"_s, 9}, std::pair{u"c"_s, 999}, std::pair{u"d"_s, 10}})
            write(desktop(u"/F/"_s + name), qint64(kb) * 1024);
        build();
        show(u"Desktop/F"_s);
        const auto order = [this] {
            QStringList list;
            for (const SourceSelection::FileRow& row : m_sel->rows())
                list << row.name;
            return list;
        };
        QCOMPARE(order(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        m_sel->FileListViewColumnClick(1);
        QCOMPARE(order(), (QStringList{u"b"_s, u"d"_s, u"c"_s, u"a"_s}));
        // Clicking the same column again reverses the direction; the first click, coming from
        // another column, did not.
        m_sel->FileListViewColumnClick(1);
        QCOMPARE(order(), (QStringList{u"a"_s, u"c"_s, u"d"_s, u"b"_s}));
        m_sel->FileListViewColumnClick(0); // keeps the reversed direction
        QCOMPARE(order(), (QStringList{u"d"_s, u"c"_s, u"b"_s, u"a"_s}));
        QVERIFY(!m_sel->sortAscending());
    }

    // Stands among the private slots but is not run as a test, because Qt Test calls only slots
    // that return void and take no arguments.
    QStringList listedNames() const {
        QStringList list;
        for (const SourceSelection::FileRow& row : m_sel->rows())
            list << row.name;
        return list;
    }

    // Digits compare as characters, so 10 comes before 9. The underscore sorts before the letters
    // in their lower-case form. B.txt and b.txt are equal without case, and then the capital goes
    // first. The accented names follow the same rule: both start alike, and the dot comes before
    // the a.
    void namesListWithoutCaseThenByCase() {
        const QStringList expected{u"10.txt"_s, u"9.txt"_s, u"_u.txt"_s, u"a.txt"_s,  u"B.txt"_s,
                                   u"b.txt"_s,  u"zebra.txt"_s, u"Zed.txt"_s, u"é.txt"_s, u"Éa.txt"_s};
        for (const QString& name : expected)
            write(desktop(u"/F/"_s + name));
        build();
        show(u"Desktop/F"_s);
        QCOMPARE(listedNames(), expected);
    }

    // Every row shows its own file's time, also where files share a minute or lie on either side of one.
    void eachRowShowsItsOwnFilesDate() {
        // Rounds down to a full minute: 1700000000 % 60 is 20, which gives 1699999980. Thus a and
        // b, at 5 and 55 seconds, share a minute, c starts the next one and h ends the one before.
        // The times of f and g lie one second on either side of the epoch, where a division that
        // cuts towards zero would put both into minute 0.
        const qint64 minute = 1700000000 - 1700000000 % 60;
        const QList<std::pair<QString, qint64>> files{
            {u"a"_s, minute + 5},      {u"b"_s, minute + 55},         {u"c"_s, minute + 60},
            {u"d"_s, minute + 43200},  {u"e"_s, minute + 86400 * 400}, {u"f"_s, -1},
            {u"g"_s, 1},               {u"h"_s, minute - 1}};
        for (const auto& [name, seconds] : files) {
            write(desktop(u"/F/"_s + name));
            // The first value is the access time and the second the modification time. They are
            // set after the write, which would otherwise replace them with the present time.
            const timespec times[2] = {{seconds, 0}, {seconds, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(desktop(u"/F/"_s + name)).constData(), times, 0) == 0);
        }
        build();
        show(u"Desktop/F"_s);
        for (const auto& [name, seconds] : files)
            QCOMPARE(m_sel->rows().at(rowOf(name)).dateText,
                     SourceSelection::dateText(QDateTime::fromSecsSinceEpoch(seconds)));
        // The loop above takes its expected text from dateText, which keeps it independent of the
        // time zone but would not notice if that function gave one text for all. These comparisons
        // do.
        QCOMPARE(m_sel->rows().at(rowOf(u"a"_s)).dateText, m_sel->rows().at(rowOf(u"b"_s)).dateText);
        QVERIFY(m_sel->rows().at(rowOf(u"b"_s)).dateText != m_sel->rows().at(rowOf(u"c"_s)).dateText);
        QVERIFY(m_sel->rows().at(rowOf(u"f"_s)).dateText != m_sel->rows().at(rowOf(u"g"_s)).dateText);
    }

    // A large folder is read in several runs at once: each file comes out once, with its own size.
    void aLargeFolderListsEveryFileOnce() {
        const int count = 5000;
        mkdir(desktop(u"/F"_s));
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            // Five digits with leading zeros make the order by name equal the order by number;
            // without them f10 would be listed before f9.
            const QString name = u"f%1"_s.arg(i, 5, 10, QLatin1Char('0'));
            // Sizes run from 0 to 6 KB in turn, so neighbouring files differ and a size put on the
            // next row would show.
            write(desktop(u"/F/"_s + name), (i % 7) * 1024);
            expected << name;
        }
        build();
        show(u"Desktop/F"_s);
        QCOMPARE(listedNames(), expected);
        // Row i is file i here, because the comparison of the names above has already passed.
        for (int i = 0; i < count; ++i)
            QCOMPARE(m_sel->rows().at(i).size, quint64((i % 7) * 1024));
    }

    // The request has one path per line, each ended by a carriage return and line feed. A path
    // that lies inside another, or names the same folder in the other form, is dropped, even if it
    // comes first in the list. Of two equal folders the first form stays.
    void sizeRequestCountsWhatTheRunCopies_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("request");
        QTest::newRow("nothing") << QStringList{} << QString();
        QTest::newRow("one entry") << QStringList{u"tree Desktop/F"_s} << u"Desktop/F\r\n"_s;
        QTest::newRow("the desktop and its real path")
            << QStringList{u"load Desktop|<home>/Desktop"_s} << u"Desktop\r\n"_s;
        QTest::newRow("a desktop folder inside the desktop's real path")
            << QStringList{u"load Desktop/F|<home>/Desktop"_s} << u"<home>/Desktop\r\n"_s;
        QTest::newRow("a real path inside the desktop")
            << QStringList{u"load <home>/Desktop/F|Desktop|Desktop/F"_s} << u"Desktop\r\n"_s;
        QTest::newRow("ticked in one form, then its folder in the other")
            << QStringList{u"tree Desktop/F"_s, u"tree <home>/Desktop"_s} << u"<home>/Desktop\r\n"_s;
    }
    void sizeRequestCountsWhatTheRunCopies() {
        QFETCH(QStringList, steps);
        QFETCH(QString, request);
        layout({u"F/a.txt"_s, u"F/s/b.txt"_s, u"top.txt"_s});
        // Lies outside the desktop, so a count that took in the whole home would be 3000 bytes too
        // high.
        write(home(u"/Documents/d.txt"_s), 3000);
        build();
        for (const QString& step : names(steps))
            run(step);
        request.replace(u"<home>"_s, home());
        QCOMPARE(m_sel->sizeRequestText(), request);
        // The counts of the request equal the counts of a run of the whole list.
        JOBNODE task;
        // The task gets the entries as they are, not the request text, so the two totals are
        // reached by separate routes and have to agree.
        for (const QString& entry : m_sel->entries())
            task.SourceFile += entry + u"\r\n"_s;
        task.DestinationFile = m_home->outside();
        const SourceTotals run = SourceCounter().CountRun(task, false);
        const SourceTotals shown = SourceCounter().CountSources(m_sel->sizeRequestText());
        QCOMPARE(shown.files, run.files);
        QCOMPARE(shown.size, run.size);
    }

    // Loaded entries have to behave like ticks made by hand: the twin on the drive path shows the
    // tick too, and one press on G takes its entry out again.
    void aSavedListTicksItsNodes() {
        layout({u"F/a/"_s, u"F/b/"_s, u"G/"_s});
        build();
        m_sel->loadEntries({u"Desktop/F/a"_s, u"Desktop/G"_s});
        QCOMPARE(state(u"Desktop/F/a"_s), int(SourceSelection::Checked));
        QCOMPARE(state(home(u"/Desktop/G"_s)), int(SourceSelection::Checked));
        QCOMPARE(state(u"Desktop/F/b"_s), int(SourceSelection::Unchecked));
        press(u"Desktop/G"_s);
        QCOMPARE(m_sel->entries(), QStringList{u"Desktop/F/a"_s});
    }

    void aReportedFolderIsNeitherTickedNorUnticked() {
        layout({u"F/a/"_s});
        build();
        press(u"Desktop/F"_s);
        QTreeWidgetItem* f = node(u"Desktop/F"_s);
        // The children of F have to be loaded before the new folder exists. Otherwise a later
        // expansion would find it on disk and bring it in ticked, as with late in
        // aSplitKeepsTheStatesOfWhatStaysTicked.
        m_tree->expandItem(f);
        mkdir(desktop(u"/F/new"_s));
        // Reported by its path on disk, yet the new node is found under the display form as well.
        m_tree->AddDstFolderOnChange(desktop(u"/F/new"_s));
        QTreeWidgetItem* added = node(u"Desktop/F/new"_s);
        QVERIFY(added);
        QCOMPARE(SourceSelection::stateOf(added), int(SourceSelection::Unset));
        // A press on it leaves the folder's entry, which still covers it.
        m_sel->pressNode(added);
        QCOMPARE(m_sel->entries(), (QStringList{u"Desktop/F"_s, u"Desktop/F/new"_s}));
    }

    void clearAllAndSelectAll() {
        layout({u"F/a/"_s, u"F/x.txt"_s, u"F/y.txt"_s});
        build();
        show(u"Desktop/F"_s);
        pressRow(u"x.txt"_s);
        m_sel->selectAll();
        // The entry for x.txt made before is absorbed, since all items of F are now ticked.
        QCOMPARE(m_sel->entries(), QStringList{u"Desktop/F"_s});
        QCOMPARE(state(u"Desktop/F/a"_s), int(SourceSelection::Checked));
        m_sel->clearAll();
        QVERIFY(m_sel->entries().isEmpty());
        QCOMPARE(state(u"Desktop/F"_s), int(SourceSelection::Unchecked));
        QCOMPARE(state(u"Desktop/F/a"_s), int(SourceSelection::Unchecked));
        // F is still the shown folder, so its rows have to lose their ticks along with the tree
        // nodes.
        for (const SourceSelection::FileRow& row : m_sel->rows())
            QVERIFY(!row.checked);
    }
};

// Supplies main and the application object that widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestSourceSelection)
#include "TestSourceSelection.moc"
