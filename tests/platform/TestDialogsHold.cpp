// The hold on boxes and small windows (the PC lock's): a box asked while held waits unseen for the release, one open
// when the hold begins is put away and comes back, and the end of the program lets waiting boxes go unanswered.

#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qk;

namespace {

Dialogs::Hold g_hold = Dialogs::Hold::Free;

void setHold(Dialogs::Hold hold) {
    g_hold = hold;
    Dialogs::holdChanged();
}

QMessageBox* openBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window))
            return box;
    return nullptr;
}

// Answers every box Yes, counting them.
void answerYes(int& asked) {
    Dialogs::setResponder([&asked](const Dialogs::Request&, QString&) {
        ++asked;
        return int(Dialogs::Yes);
    });
}

// A window that stays away while held, as the run's notice does.
class HeldWindow : public QWidget {
public:
    void setVisible(bool visible) override {
        if (!Dialogs::holdsBack(this, visible))
            QWidget::setVisible(visible);
    }
};

} // namespace

class TestDialogsHold : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Dialogs::setHoldRule([](const QWidget*) { return g_hold; });
        g_hold = Dialogs::Hold::Free;
    }
    void cleanup() {
        Dialogs::setHoldRule({});
        Dialogs::setResponder({});
    }

    void aBoxAskedWhileHeldWaitsForTheRelease() {
        int asked = 0;
        answerYes(asked);
        g_hold = Dialogs::Hold::Wait;
        bool releasedFirst = false;
        QTimer::singleShot(300, [&] {
            releasedFirst = asked == 0;
            setHold(Dialogs::Hold::Free);
        });
        QCOMPARE(Dialogs::messageBox(nullptr, QStringLiteral("Save?"), QStringLiteral("c"), Dialogs::Icon::Question,
                                     Dialogs::YesNo),
                 int(Dialogs::Yes));
        QVERIFY(releasedFirst);
        QCOMPARE(asked, 1);
    }

    void theEndOfTheProgramLetsAWaitingBoxGoUnasked() {
        int asked = 0;
        answerYes(asked);
        g_hold = Dialogs::Hold::Wait;
        QTimer::singleShot(100, [] { setHold(Dialogs::Hold::Drop); });
        QCOMPARE(Dialogs::messageBox(nullptr, QStringLiteral("Delete?"), QStringLiteral("c"), Dialogs::Icon::Question,
                                     Dialogs::YesNo),
                 int(Dialogs::NoResult));
        QCOMPARE(asked, 0);
    }

    // The real box: put away while held, back afterwards, and its answer still taken.
    void anOpenBoxIsPutAwayAndComesBack() {
        bool hiddenWhileHeld = false;
        bool backAfter = false;
        QTimer::singleShot(100, [&] {
            QMessageBox* box = openBox();
            QVERIFY(box && box->isVisible());
            setHold(Dialogs::Hold::Wait);
            hiddenWhileHeld = !box->isVisible() && !QApplication::activeModalWidget();
            setHold(Dialogs::Hold::Free);
            backAfter = box->isVisible();
            box->buttons().first()->click();
        });
        QCOMPARE(Dialogs::messageBox(nullptr, QStringLiteral("Save?"), QStringLiteral("c"), Dialogs::Icon::Question,
                                     Dialogs::YesNo),
                 int(Dialogs::Yes));
        QVERIFY(hiddenWhileHeld);
        QVERIFY(backAfter);
    }

    void aHeldWindowShowsWhenTheHoldEnds() {
        HeldWindow window;
        window.show();
        QVERIFY(window.isVisible());
        setHold(Dialogs::Hold::Wait);
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(!window.isVisible());
        setHold(Dialogs::Hold::Free);
        QVERIFY(window.isVisible());

        // Hidden while held, it stays hidden.
        setHold(Dialogs::Hold::Wait);
        window.hide();
        setHold(Dialogs::Hold::Free);
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestDialogsHold)
#include "TestDialogsHold.moc"
