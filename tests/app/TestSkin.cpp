// The shared skin pieces: image buttons, dragging by the background, the minimize hook, form fonts, the wait box.

#include "core/AppContext.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/SkinForm.h"
#include "app/skin/WindowDrag.h"
#include "app/stillMsgForm.h"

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

    void draggingMovesTheWindowByThePointersTravel() {
        SkinForm form(nullptr, QStringLiteral("Form"), skin::Background::Feature);
        form.move(100, 100);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint start = form.pos();
        QWidget* background = form.backgroundImage();
        QTest::mousePress(background, Qt::RightButton, {}, QPoint(50, 50));
        QMouseEvent move(QEvent::MouseMove, QPointF(80, 70), background->mapToGlobal(QPointF(80, 70)), Qt::NoButton,
                         Qt::RightButton, {});
        QCoreApplication::sendEvent(background, &move);
        QCOMPARE(form.pos(), start + QPoint(30, 20));
        QTest::mouseRelease(background, Qt::RightButton, {}, QPoint(80, 70));
        QMouseEvent after(QEvent::MouseMove, QPointF(90, 90), background->mapToGlobal(QPointF(90, 90)), Qt::NoButton,
                          Qt::NoButton, {});
        QCoreApplication::sendEvent(background, &after);
        QCOMPARE(form.pos(), start + QPoint(30, 20));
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
