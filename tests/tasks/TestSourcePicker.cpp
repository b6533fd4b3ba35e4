/*
 * Drives the source picker with real clicks and key presses in a small window and checks what ends
 * up in its list of chosen paths. Each test gets a fresh home folder with the same small layout
 * and builds a Host, which puts the picker's folder tree and file list side by side. A press in
 * the tree changes the selection, the selection fills the list that seqList() reads, and the file
 * and size labels follow from a count in the background. Disk changes and counts arrive late, so
 * those checks wait, while the effect of a press is checked at once.
 */
#include "tasks/SourcePicker.h"

#include "core/AppContext.h"
#include "core/ShellHelpers.h"
#include "engine/Job.h"
#include "engine/SizeCount.h"
#include "platform/Thread.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/PickerHome.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QWidget>
#include <QtTest>
#include <memory>

using namespace qk;
using namespace Qt::Literals::StringLiterals;

// Lets a Variant be used as a column of test data and read back with QFETCH. The macro has to
// stand outside every namespace.
Q_DECLARE_METATYPE(qk::FolderTree::Variant)

namespace {

// A small window holding the picker as a page does, with the wizard's count labels.
struct Host {
    // Declared first because members are initialised in this order and the picker and labels take
    // the window as their parent. The window also deletes them, so picker can be a plain pointer.
    QWidget window;
    SourcePicker* picker;
    QLabel* calculating = new QLabel(u"W46"_s, &window);
    QLabel* files = new QLabel(&window);
    QLabel* size = new QLabel(&window);
    // Takes the switches that belong to the variant. The constructor below accepts changed ones,
    // for a test that wants a feature the variant is not tested with otherwise.
    explicit Host(FolderTree::Variant variant) : Host(variant, SourceSelection::switchesFor(variant)) {}
    Host(FolderTree::Variant variant, const SourceSelection::Switches& switches)
        : picker(new SourcePicker(variant, switches, &window)) {
        window.resize(800, 533);
        picker->tree()->setGeometry(10, 10, 380, 450);
        picker->fileList()->setGeometry(400, 10, 390, 450);
        calculating->hide();
        picker->setCountLabels(calculating, files, size);
        window.show();
    }
};

} // namespace

class TestSourcePicker : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PickerHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;

    // Takes a path as the tree displays it, such as Desktop/F, and gives null while the tree has
    // no node for it.
    static QTreeWidgetItem* nodeOf(const Host& host, const QString& path) {
        return host.picker->selection()->nodeOf(path);
    }
    // Scrolls first, because the box has a usable rectangle only once its row is in view. Events
    // are processed afterwards so that work queued by the press is done before the caller checks
    // the result.
    static void clickBox(QTreeWidget* view, QTreeWidgetItem* item) {
        view->scrollToItem(item);
        const QRect box = SourcePicker::checkBoxRect(view, view->indexFromItem(item));
        QVERIFY(box.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
        QCoreApplication::processEvents();
    }
    static QStringList seqList(const Host& host) {
        QStringList rows;
        for (int i = 0; i < host.picker->seqList()->count(); ++i)
            rows << host.picker->seqList()->item(i)->text();
        return rows;
    }

private slots:
    void init() {
        m_home = std::make_unique<test::PickerHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        // A name ending in a slash becomes a folder, the others files. F therefore shows four
        // rows, two folders and two files, and G is empty; the expected lists and counts below
        // rest on this.
        m_home->layout({u"F/a/"_s, u"F/b/"_s, u"F/c.txt"_s, u"F/d.txt"_s, u"G/"_s});
    }
    void cleanup() {
        m_dialogs.reset();
        m_home.reset();
    }
    // Counts run in threads that can outlast the test that began them. They are told to stop and
    // given up to five seconds to end before the program leaves.
    void cleanupTestCase() {
        appContext().StopCalculation = true;
        TThread::WaitForAll(5000);
    }

    void keyboardAndMouseTickAlike_data() {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("Space") << true;
    }
    void keyboardAndMouseTickAlike() {
        QFETCH(bool, keyboard);
        Host host(FolderTree::Variant::WizardSource);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        QVERIFY(f->data(0, Qt::CheckStateRole).isValid());
        if (keyboard) {
            tree->setCurrentItem(f);
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Space);
        } else {
            clickBox(tree, f);
        }
        QCOMPARE(seqList(host), QStringList{u"Desktop/F"_s});
        QCOMPARE(f->checkState(0), Qt::Checked);
        QCOMPARE(tree->currentItem(), f);
        // Every row of the shown folder shows ticked.
        QTreeWidget* list = host.picker->fileList();
        QCOMPARE(list->topLevelItemCount(), 4);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Checked);
        // A file row unticked the same way splits the folder.
        QTreeWidgetItem* c = list->findItems(u"c.txt"_s, Qt::MatchExactly).value(0);
        QVERIFY(c);
        if (keyboard) {
            list->setCurrentItem(c);
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Space);
        } else {
            clickBox(list, c);
        }
        QCOMPARE(c->checkState(0), Qt::Unchecked);
        // A folder ticked as a whole is one entry. Without c.txt it can no longer be, so Desktop/F
        // is replaced by the three entries that remain, and F itself loses its tick.
        QCOMPARE(seqList(host), (QStringList{u"Desktop/F/a"_s, u"Desktop/F/b"_s, u"Desktop/F/d.txt"_s}));
        QCOMPARE(f->checkState(0), Qt::Unchecked);
    }

    void aPressBesideTheBoxTicksNothing() {
        Host host(FolderTree::Variant::WizardSource);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        tree->scrollToItem(f);
        const QRect caption = tree->visualRect(tree->indexFromItem(f));
        // The point lies two pixels inside the right end of the caption, well away from the box.
        // The press makes the row current but must leave the selection empty.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(caption.right() - 2, caption.center().y()));
        QCoreApplication::processEvents();
        QCOMPARE(tree->currentItem(), f);
        QVERIFY(seqList(host).isEmpty());
        // The root and Computer have no box to press.
        QCOMPARE(SourcePicker::checkBoxRect(tree, tree->indexFromItem(host.picker->tree()->computerNode())), QRect());
    }

    void thePressAfterACollapseIsIgnored_data() {
        QTest::addColumn<FolderTree::Variant>("variant");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("wizard") << FolderTree::Variant::WizardSource << QStringList{};
        QTest::newRow("encrypt has no guard") << FolderTree::Variant::EncryptSource << QStringList{u"Desktop/G"_s};
    }
    void thePressAfterACollapseIsIgnored() {
        QFETCH(FolderTree::Variant, variant);
        QFETCH(QStringList, entries);
        Host host(variant);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        // Opening and closing F is what sets the guard. In the wizard the next press is then
        // swallowed, so G stays out of the list, while the encrypt variant takes it at once.
        tree->expandItem(f);
        tree->collapseItem(f);
        QTreeWidgetItem* g = nodeOf(host, u"Desktop/G"_s);
        clickBox(tree, g);
        QCOMPARE(seqList(host), entries);
        // The guard holds for one press only.
        if (entries.isEmpty()) {
            clickBox(tree, g);
            QCOMPARE(seqList(host), QStringList{u"Desktop/G"_s});
        }
    }

    void syncPressesListTheFolder() {
        Host host(FolderTree::Variant::SyncRight);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        // The sync variants have no boxes. Pressing a row lists the direct contents of that
        // folder, one entry each, instead of the folder itself.
        QVERIFY(!f->data(0, Qt::CheckStateRole).isValid());
        tree->scrollToItem(f);
        const QRect caption = tree->visualRect(tree->indexFromItem(f));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, caption.center());
        QCoreApplication::processEvents();
        QCOMPARE(seqList(host),
                 (QStringList{u"Desktop/F/a"_s, u"Desktop/F/b"_s, u"Desktop/F/c.txt"_s, u"Desktop/F/d.txt"_s}));
        QVERIFY(host.picker->fileList()->isHidden());
        QCOMPARE(tree->objectName(), u"dstTreeView"_s);
        QCOMPARE(host.picker->seqList()->objectName(), u"dstSeqListView"_s);
    }

    void theShownFolderFollowsTheDisk() {
        Host host(FolderTree::Variant::WizardSource);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        clickBox(tree, f);
        QTreeWidget* list = host.picker->fileList();
        QCOMPARE(list->topLevelItemCount(), 4);
        // A new file shows ticked, as the folder holds it; a new folder also gets its node, ticked.
        QVERIFY(m_home->write(m_home->desktop(u"/F/e.txt"_s)));
        QVERIFY(QDir().mkpath(m_home->desktop(u"/F/new"_s)));
        // Four rows were there, and the new file and the new folder make six. The wait is needed
        // because the picker learns of disk changes with a delay.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 6, 2000);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(nodeOf(host, u"Desktop/F/new"_s), 2000);
        // The chosen list does not change, since the entry for F already covers whatever is added
        // inside it.
        QCOMPARE(seqList(host), QStringList{u"Desktop/F"_s});
    }

    void aSyncSideCanAskForCounts() {
        SourceSelection::Switches switches = SourceSelection::switchesFor(FolderTree::Variant::SyncLeft);
        switches.sizeRequest = true;
        Host host(FolderTree::Variant::SyncLeft, switches);
        QTreeWidget* tree = host.picker->tree();
        QTreeWidgetItem* f = nodeOf(host, u"Desktop/F"_s);
        tree->scrollToItem(f);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->indexFromItem(f)).center());
        // F holds c.txt and d.txt, and its two empty folders add nothing to the number of files.
        QTRY_COMPARE_WITH_TIMEOUT(host.files->text(), u"2 file(s)"_s, 10000);
        // Waits for the count to finish, so that none is still at work for this picker when the
        // Host is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(host.picker->PendingCalculations(), 0, 10000);
    }

    void countsFollowTheLastChange() {
        m_home->write(m_home->desktop(u"/G/big.bin"_s), 3 * 1024 * 1024);
        Host host(FolderTree::Variant::WizardSource);
        QTreeWidget* tree = host.picker->tree();
        // The number is shared by the whole program, so the test checks that it returns to where
        // it was rather than to zero.
        const int before = appContext().RunningSizeCalculations;
        // Two quick changes: the second list's totals stay.
        clickBox(tree, nodeOf(host, u"Desktop/F"_s));
        clickBox(tree, nodeOf(host, u"Desktop/G"_s));
        JOBNODE task;
        task.SourceFile = u"Desktop/F\r\nDesktop/G\r\n"_s;
        task.DestinationFile = m_home->outside();
        // The same two folders are counted directly to get the expected size: c.txt and d.txt from
        // F and the 3 MiB file from G make 3 files. A late result of the first count, for F alone,
        // would show 2.
        const SourceTotals run = SourceCounter().CountRun(task, false);
        QCOMPARE(run.files, 3);
        QTRY_COMPARE_WITH_TIMEOUT(host.files->text(), u"3 file(s)"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(host.picker->PendingCalculations(), 0, 10000);
        QCOMPARE(host.size->text(), FormatByteSize(0, run.size));
        QCOMPARE(appContext().RunningSizeCalculations.load(), before);
        QVERIFY(host.calculating->isHidden());
        // Unticking everything counts nothing.
        clickBox(tree, nodeOf(host, u"Desktop/F"_s));
        clickBox(tree, nodeOf(host, u"Desktop/G"_s));
        QTRY_COMPARE_WITH_TIMEOUT(host.files->text(), u"0 file(s)"_s, 10000);
    }
};

QTEST_MAIN(TestSourcePicker)
#include "TestSourcePicker.moc"
