// The shared skin pieces: image buttons, dragging by the background, the minimize hook, form fonts, the wait box.

#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/PictureButton.h"
#include "app/skin/SkinForm.h"
#include "app/skin/WindowDrag.h"
#include "app/stillMsgForm.h"
#include "core/AppContext.h"
#include "tests/support/PlatformClose.h"

#include <QAccessible>
#include <QCheckBox>
#include <QListWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace qk;

namespace {

bool inFront(QLabel* shown, QLabel* other) {
    // The later sibling paints over the earlier one.
    const QObjectList siblings = shown->parent()->children();
    return shown->isVisible() && (!other->isVisible() || siblings.indexOf(shown) > siblings.indexOf(other));
}

QLabel* sizedLabel(QWidget* parent, int points) {
    auto* label = new QLabel(QStringLiteral("text"), parent);
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    return label;
}

// A screen reader's view of a widget: role, name and whether it can be pressed.
void verifyPushButton(QWidget* widget, const QString& name) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(iface->state().focusable);
    QVERIFY(iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QVERIFY(widget->focusPolicy() & Qt::TabFocus);
}

void send(QObject* target, QEvent::Type type) {
    QEvent event(type);
    QCoreApplication::sendEvent(target, &event);
}

// Exactly one of the two pictures shows, the one the button's state asks for.
void verifyOnePicture(PictureButton* button) {
    QCOMPARE(button->hoverPicture()->isVisible(), button->showsHover());
    QCOMPARE(button->normalPicture()->isVisible(), !button->showsHover());
}

// A tile on a window: its picture button and the caption below it.
struct Tile {
    SkinForm form{nullptr, QStringLiteral("Form"), skin::Background::Main};
    PictureButton* button = new PictureButton(&form, QStringLiteral("TileBtn"), QRect(100, 100, 100, 105),
                                              QStringLiteral("tileNormal"), skin::tile(skin::Tile::Backup, false),
                                              QStringLiteral("tileHover"), skin::tile(skin::Tile::Backup, true));
    QLabel* caption = new QLabel(QStringLiteral("Backup"), &form);
    Tile() {
        caption->setGeometry(100, 205, 100, 22);
        button->setCaption(caption, true);
    }
};

// A window with a title, a caption and a button over its title band and a caption on its page.
class TitledForm : public SkinForm {
public:
    TitledForm() : SkinForm(nullptr, QStringLiteral("Form"), skin::Background::Feature) {
        addTitle(QStringLiteral("Quillmere Kavra"));
        addLabel(QStringLiteral("BandCaption"), QRect(520, 4, 100, 20))->setText(QStringLiteral("Step 1"));
        addButton(QStringLiteral("BandBtn"), QRect(640, 2, 60, 24));
        addLabel(QStringLiteral("PageCaption"), QRect(40, 200, 200, 20))->setText(QStringLiteral("Name"));
    }
};

// A window whose way out for the window manager's close is its Back button.
class BackForm : public SkinForm {
public:
    BackForm() : SkinForm(nullptr, QStringLiteral("Form"), skin::Background::Dialog, QSize(300, 200)) {
        back = addButton(QStringLiteral("backBtn"), QRect(10, 150, 100, 36));
        back->onClick([this] { ++presses; });
        closeByWindowManagerAs({back});
    }
    ImageButton* back;
    int presses = 0;
};

// Puts the pointer where no window is, so a window shown next does not come up under it (the offscreen
// platform never sends the leave of a widget that a window brought under a resting pointer).
void pointerOffTheWindows() {
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QCoreApplication::processEvents();
}

} // namespace

class TestSkin : public QObject {
    Q_OBJECT

private slots:
    void imageButtonSwitchesItsPictures() {
        SkinForm form(nullptr, QStringLiteral("Form"), skin::Background::Feature);
        ImageButton button(&form, QStringLiteral("OKBtn"), QRect(10, 10, 120, 32));
        int clicks = 0;
        button.onClick([&] { ++clicks; });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QTest::mouseMove(button.label());
        const bool normalBefore = button.normalImage()->isVisible();
        const bool pressedBefore = button.pressedImage()->isVisible();
        QTest::mousePress(button.label(), Qt::RightButton);
        QCOMPARE(button.normalImage()->isVisible(), normalBefore);
        QCOMPARE(button.pressedImage()->isVisible(), pressedBefore);
        QTest::mouseRelease(button.label(), Qt::RightButton);
        QCOMPARE(clicks, 0);

        QTest::mousePress(button.label(), Qt::LeftButton);
        QVERIFY(button.normalImage()->isHidden());
        QVERIFY(inFront(button.pressedImage(), button.mouseEnterImage()));
        QTest::mouseRelease(button.label(), Qt::LeftButton);
        QVERIFY(button.normalImage()->isVisible());
        QVERIFY(button.pressedImage()->isHidden());
        QCOMPARE(clicks, 1);

        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(button.label(), &enter);
        QVERIFY(button.normalImage()->isHidden() && button.pressedImage()->isHidden());
        QVERIFY(button.mouseEnterImage()->isVisible());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button.label(), &leave);
        QVERIFY(inFront(button.normalImage(), button.mouseEnterImage()));
    }

    void imageButtonIsAButtonForKeyboardAndScreenReaders() {
        SkinForm form(nullptr, QStringLiteral("Form"), skin::Background::Feature);
        ImageButton button(&form, QStringLiteral("OKBtn"), QRect(10, 10, 120, 32));
        button.setCaption(QStringLiteral("I Agree"));
        int clicks = 0;
        button.onClick([&] { ++clicks; });
        pointerOffTheWindows();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        verifyPushButton(button.label(), QStringLiteral("I Agree"));
        // The focus the window hands its first control on coming up is no reason to look lit.
        QVERIFY(button.normalImage()->isVisible());

        button.label()->clearFocus();
        button.label()->setFocus(Qt::TabFocusReason);
        QVERIFY(button.label()->hasFocus());
        QVERIFY(button.normalImage()->isHidden());
        QVERIFY(button.mouseEnterImage()->isVisible());
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(button.label(), key);
        QCOMPARE(clicks, 3);
        QAccessible::queryAccessibleInterface(button.label())
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks, 4);
        button.setEnabled(false);
        QTest::keyClick(button.label(), Qt::Key_Space);
        QCOMPARE(clicks, 4);
        button.setEnabled(true);
        button.label()->clearFocus();
        QVERIFY(button.normalImage()->isVisible());
    }

    // Switching the pictures must never feed back into the state that switches them: enter and leave storms in
    // any order, on any of the button's widgets, leave one picture showing, the one the state asks for.
    void pictureButtonLookIsAFunctionOfItsState() {
        Tile tile;
        SkinForm& form = tile.form;
        PictureButton& button = *tile.button;
        QLabel* caption = tile.caption;
        QList<bool> litChanges;
        button.onLit([&](bool lit) { litChanges << lit; });
        int clicks = 0;
        button.onClick([&] { ++clicks; });
        pointerOffTheWindows();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        verifyPushButton(&button, QStringLiteral("Backup"));
        QVERIFY(button.normalPicture()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(button.hoverPicture()->testAttribute(Qt::WA_TransparentForMouseEvents));

        QObject* targets[] = {&button, caption, button.normalPicture(), button.hoverPicture()};
        for (int round = 0; round < 200; ++round) {
            QObject* target = targets[round % 4];
            send(target, (round / 4) % 2 ? QEvent::Leave : QEvent::Enter);
            verifyOnePicture(&button);
        }
        send(&button, QEvent::Leave);
        send(caption, QEvent::Leave);
        QVERIFY(!button.isLit());
        QVERIFY(!button.showsHover());
        // The lit look changes only with the state: never twice the same way in a row.
        for (qsizetype i = 1; i < litChanges.size(); ++i)
            QVERIFY(litChanges[i] != litChanges[i - 1]);

        // A caption that only colours: the pointer over it lights the tile but keeps the normal picture.
        button.setCaption(caption, false);
        send(caption, QEvent::Enter);
        QVERIFY(button.isLit());
        QVERIFY(!button.showsHover());
        send(caption, QEvent::Leave);

        QTest::mouseClick(caption, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::RightButton);
        QCOMPARE(clicks, 2);
    }

    // Two buttons in one place, one shown at a time (the lock window's pictures, the main window's lock tile):
    // a hidden button leaves no picture behind, in either look, and comes back in the look its state asks for.
    void aHiddenPictureButtonShowsNoPicture() {
        Tile tile;
        PictureButton& button = *tile.button;
        pointerOffTheWindows();
        tile.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile.form));
        for (bool hovered : {false, true}) {
            send(&button, hovered ? QEvent::Enter : QEvent::Leave);
            QCOMPARE(button.showsHover(), hovered);
            button.hide();
            QVERIFY(!button.normalPicture()->isVisible());
            QVERIFY(!button.hoverPicture()->isVisible());
            button.show();
            verifyOnePicture(&button);
        }
        PictureButton plain(&tile.form, QStringLiteral("PlainBtn"), QRect(300, 100, 100, 105),
                            QStringLiteral("plainNormal"), skin::tile(skin::Tile::Lock, false));
        plain.setVisible(false);
        QVERIFY(!plain.normalPicture()->isVisible());
        plain.setVisible(true);
        QVERIFY(plain.normalPicture()->isVisible());
    }

    void pictureButtonFollowsTheRealPointer_data() {
        QTest::addColumn<QList<QPoint>>("path");
        QTest::newRow("from outside onto the picture") << QList<QPoint>{{5, 5}, {150, 150}};
        QTest::newRow("caption up into the picture") << QList<QPoint>{{150, 215}, {150, 150}};
        QTest::newRow("picture down over the caption and away") << QList<QPoint>{{150, 120}, {150, 240}};
        QTest::newRow("along the picture's edge") << QList<QPoint>{{99, 90}, {99, 230}, {201, 230}, {201, 90}};
        QTest::newRow("jump in and out") << QList<QPoint>{{150, 150}, {5, 5}, {150, 210}, {300, 300}, {150, 150}};
    }
    void pictureButtonFollowsTheRealPointer() {
        QFETCH(QList<QPoint>, path);
        Tile tile;
        SkinForm& form = tile.form;
        PictureButton& button = *tile.button;
        QLabel* caption = tile.caption;
        pointerOffTheWindows();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QPoint at = path.first();
        QTest::mouseMove(&form, at);
        for (const QPoint& to : path) {
            while (at != to) {
                const QPoint step = to - at;
                at += QPoint(std::clamp(step.x(), -3, 3), std::clamp(step.y(), -3, 3));
                QTest::mouseMove(&form, at);
                verifyOnePicture(&button);
                const bool over = button.geometry().contains(at) || caption->geometry().contains(at);
                QCOMPARE(button.isLit(), over);
                QCOMPARE(button.showsHover(), over);
            }
        }
    }

    // The background drags the window, and so does all of the title band, the captions over it included; a
    // button in the band and a caption below it do not.
    void draggingMovesTheWindowByThePointersTravel_data() {
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<bool>("drags");
        QTest::newRow("background") << "BackgroundImg" << true;
        QTest::newRow("title text") << "TitleLbl" << true;
        QTest::newRow("caption in the band") << "BandCaption" << true;
        QTest::newRow("button in the band") << "BandBtn" << false;
        QTest::newRow("caption below the band") << "PageCaption" << false;
    }
    void draggingMovesTheWindowByThePointersTravel() {
        QFETCH(QString, pressed);
        QFETCH(bool, drags);
        TitledForm form;
        form.move(100, 100);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint start = form.pos();
        auto* handle = form.findChild<QWidget*>(pressed);
        QVERIFY(handle);
        // Sent to the pressed control as the pointer's grab sends them; the control passes on what it does not take.
        QTest::mousePress(handle, Qt::RightButton, {}, QPoint(5, 5));
        QMouseEvent move(QEvent::MouseMove, QPointF(35, 25), handle->mapToGlobal(QPointF(35, 25)), Qt::NoButton,
                         Qt::RightButton, {});
        QApplication::sendEvent(handle, &move);
        const QPoint dragged = start + (drags ? QPoint(30, 20) : QPoint());
        QCOMPARE(form.pos(), dragged);
        QTest::mouseRelease(handle, Qt::RightButton, {}, QPoint(35, 25));
        QMouseEvent after(QEvent::MouseMove, QPointF(45, 45), handle->mapToGlobal(QPointF(45, 45)), Qt::NoButton,
                          Qt::NoButton, {});
        QApplication::sendEvent(handle, &after);
        QCOMPARE(form.pos(), dragged);
    }

    void minimizeIsDroppedAndReported() {
        int reported = 0;
        MinimizeHook::setOnMinimize([&] { ++reported; });
        SkinForm form(nullptr, QStringLiteral("Form"), skin::Background::Feature);
        MinimizeHook::install(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        QVERIFY(!(form.windowState() & Qt::WindowMinimized));
        QVERIFY(reported >= 1);
        MinimizeHook::setOnMinimize({});
    }

    void formFontMovesSizesWithTheLanguage() {
        QWidget form;
        QLabel* label8 = sizedLabel(&form, 8);
        QLabel* label9 = sizedLabel(&form, 9);
        QLabel* label12 = sizedLabel(&form, 12);
        auto* check = new QCheckBox(&form);
        QFont checkFont = check->font();
        checkFont.setPointSize(8);
        check->setFont(checkFont);
        auto* tree = new QTreeWidget(&form);
        QFont treeFont = tree->font();
        treeFont.setPointSize(8);
        tree->setFont(treeFont);

        ApplyFormFont(&form, 1);
        ApplyFormFont(&form, 1);
        QCOMPARE(label8->font().pointSize(), 9);
        QCOMPARE(label9->font().pointSize(), 9);
        QCOMPARE(label12->font().pointSize(), 12);
        QCOMPARE(check->font().pointSize(), 9);
        QCOMPARE(tree->font().pointSize(), 8);
        QCOMPARE(label12->font().family(), tree->font().family());

        ApplyFormFont(&form, 0);
        QCOMPARE(label8->font().pointSize(), 8);
        QCOMPARE(label9->font().pointSize(), 8);
        QCOMPARE(check->font().pointSize(), 8);
    }

    void devicePickerKeepsItsListFont() {
        QWidget form;
        form.setObjectName(QStringLiteral("QMDevListForm"));
        auto* list = new QListWidget(&form);
        QFont font(QStringLiteral("Monospace"));
        font.setPointSize(8);
        list->setFont(font);
        QLabel* label = sizedLabel(&form, 8);
        ApplyFormFont(&form, 1);
        QCOMPARE(list->font().pointSize(), 8);
        QCOMPARE(list->font().family(), QStringLiteral("Monospace"));
        QCOMPARE(label->font().pointSize(), 9);
    }

    // Closes by the window manager that come before the first is handled press the way out once, and only while the
    // window is shown and the button can be pressed when the press comes.
    void closesByTheWindowManagerPressTheWayOutOnce_data() {
        QTest::addColumn<int>("closes");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("presses");
        QTest::newRow("one close") << 1 << "" << 1;
        QTest::newRow("two closes") << 2 << "" << 1;
        QTest::newRow("three closes") << 3 << "" << 1;
        QTest::newRow("window hidden meanwhile") << 2 << "hide" << 0;
        QTest::newRow("button disabled meanwhile") << 1 << "disable" << 0;
    }
    void closesByTheWindowManagerPressTheWayOutOnce() {
        QFETCH(int, closes);
        QFETCH(QString, meanwhile);
        BackForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (int i = 0; i < closes; ++i)
            test::closeByPlatform(&form);
        if (meanwhile == QLatin1String("hide"))
            form.hide();
        else if (meanwhile == QLatin1String("disable"))
            form.back->setEnabled(false);
        QTest::qWait(50);
        QTEST(form.presses, "presses");
        if (!meanwhile.isEmpty())
            return;
        // The press has been handled: the next close presses again.
        test::closeByPlatform(&form);
        QTRY_COMPARE(form.presses, 2);
    }

    // A wait box goes when its wait ends: the window manager's close is refused while it waits; once the program has
    // closed it and the close was held up by the counts, the window manager may close it.
    void theWindowManagerClosesAWaitBoxOnlyOnceItsWaitIsOver() {
        ShowWaitMessage(QStringLiteral("140"));
        const QPointer<TStillMessageForm> box = StillMessageForm;
        QVERIFY(QTest::qWaitForWindowExposed(box));
        test::closeByPlatform(box);
        test::closeByPlatform(box);
        QTest::qWait(50);
        QVERIFY(box && box->isVisible());

        // The wait ends while the counts still run: the box stays for them. Shown for a new wait, it waits again.
        appContext().RunningSizeCalculations = 1;
        CloseWaitMessage();
        QVERIFY(box && box->isVisible());
        ShowWaitMessage(QStringLiteral("244"));
        QVERIFY(StillMessageForm == box);
        appContext().RunningSizeCalculations = 0;
        test::closeByPlatform(box);
        QTest::qWait(50);
        QVERIFY(box && box->isVisible());

        appContext().RunningSizeCalculations = 1;
        CloseWaitMessage();
        appContext().RunningSizeCalculations = 0;
        QVERIFY(box && box->isVisible());
        test::closeByPlatform(box);
        QTRY_VERIFY(!box);
    }

    void waitBoxBlinksAndWaitsForSizeCalculations() {
        auto* box = new TStillMessageForm;
        StillMessageForm = box;
        box->SetMessage(QStringLiteral("140"));
        box->show();
        QLabel* text = box->findChild<QLabel*>(QStringLiteral("msgLbl"));
        QCOMPARE(text->text(), QStringLiteral("140"));
        QCOMPARE(text->size(), QSize(187, 46));
        const bool before = text->isVisible();
        QTRY_COMPARE_WITH_TIMEOUT(text->isVisible(), !before, 1500);

        appContext().RunningSizeCalculations = 1;
        QVERIFY(!box->close());
        QVERIFY(StillMessageForm);
        appContext().RunningSizeCalculations = 0;
        QVERIFY(box->close());
        QTRY_VERIFY(!StillMessageForm);
    }
};

QTEST_MAIN(TestSkin)
#include "TestSkin.moc"
