// The real message box of the dialogs seam: which button Enter presses.

#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace qk;

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    // Enter presses the default button: the first one unless the caller names another, so a question whose Yes
    // deletes can keep the data on a reflexive Enter.
    void enterPressesTheDefaultButton_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes/no, none named") << int(Dialogs::YesNo) << int(Dialogs::NoResult) << int(Dialogs::Yes);
        QTest::newRow("yes/no, No named") << int(Dialogs::YesNo) << int(Dialogs::No) << int(Dialogs::No);
        QTest::newRow("yes/no/cancel, No named") << int(Dialogs::YesNoCancel) << int(Dialogs::No) << int(Dialogs::No);
        QTest::newRow("ok/cancel, Cancel named")
            << int(Dialogs::OkCancel) << int(Dialogs::Cancel) << int(Dialogs::Cancel);
    }
    void enterPressesTheDefaultButton() {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);
        bool pressed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || pressed)
                return;
            pressed = true;
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        });
        poll.start(20);
        const int result =
            Dialogs::messageBox(nullptr, QStringLiteral("Delete it?"), QStringLiteral("Confirm"),
                                Dialogs::Icon::Question, Dialogs::Buttons(buttons), {}, Dialogs::Result(defaultButton));
        QVERIFY(pressed);
        QCOMPARE(result, answer);
    }
};

QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
