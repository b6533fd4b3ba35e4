// The lock screen on a display of two screens (offscreen, with a screen layout of its own): a window on every
// screen, the slide show and its broken pictures, the unlock panel's comings and goings, and closing refused.

#include "app/FormRegistry.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "devices/UnPCLock.h"
#include "tests/devices/PCLockFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qk;

namespace {

const QRect kFirstScreen(0, 0, 1024, 768);
const QRect kSecondScreen(1024, 0, 1280, 1024);

bool writePicture(const QString& path, QColor colour) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path, "JPG");
}

// The colour in the middle of what Image1 shows; black when it shows nothing.
QColor shownColour(TScrSaverForm* lock) {
    const QPixmap pixmap = lock->findChild<QLabel*>(QStringLiteral("Image1"))->pixmap();
    if (pixmap.isNull())
        return Qt::black;
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

} // namespace

class TestScreenSaver : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_lock = std::make_unique<test::PCLockFixture>();
        m_pictures = std::make_unique<QTemporaryDir>();
        m_lock->standInForMainWindow();
    }
    void cleanup() {
        m_lock.reset();
        m_pictures.reset();
    }

    void everyScreenIsCovered() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        auto* lock = new TScrSaverForm(m_pictures->path());
        lock->StartLock();
        QCOMPARE(lock->geometry(), kFirstScreen);
        QCOMPARE(lock->screenCovers().size(), 1);
        QWidget* cover = lock->screenCovers().first();
        QVERIFY(cover->isWindow() && cover->isVisible());
        QCOMPARE(cover->geometry(), kSecondScreen);
        const Qt::WindowFlags wanted =
            Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
        QVERIFY((lock->windowFlags() & wanted) == wanted);
        QVERIFY((cover->windowFlags() & wanted) == wanted);
        QCOMPARE(lock->findChild<QLabel*>(QStringLiteral("Image1"))->geometry(),
                 QRect(QPoint(0, 0), kFirstScreen.size()));
        QCOMPARE(lock->cursor().shape(), Qt::BlankCursor);
    }

    void theSlidesRunInNameOrder_data() {
        QTest::addColumn<bool>("brokenB");
        QTest::newRow("three pictures") << false;
        QTest::newRow("b.jpg broken") << true;
    }
    void theSlidesRunInNameOrder() {
        const QDir folder(m_pictures->path());
        // Written out of order: the show goes by name.
        QVERIFY(writePicture(folder.filePath(QStringLiteral("c.jpg")), Qt::blue));
        QFETCH(bool, brokenB);
        if (brokenB) {
            QFile broken(folder.filePath(QStringLiteral("b.jpg")));
            QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("\xff\xd8 not a picture") > 0);
        } else {
            QVERIFY(writePicture(folder.filePath(QStringLiteral("b.jpg")), Qt::green));
        }
        QVERIFY(writePicture(folder.filePath(QStringLiteral("a.jpg")), Qt::red));
        QVERIFY(writePicture(folder.filePath(QStringLiteral("notes.txt")), Qt::white));

        auto* lock = new TScrSaverForm(folder.path());
        QCOMPARE(lock->PictureList, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        QCOMPARE(lock->findChild<QTimer*>(QStringLiteral("TimerJPG"))->interval(), 2000);
        QCOMPARE(lock->findChild<QTimer*>(QStringLiteral("TimerTOP"))->interval(), 1000);
        const QColor b = brokenB ? QColor(Qt::black) : QColor(Qt::green);
        const QList<std::pair<int, QColor>> expected{{0, Qt::red}, {1, b}, {2, Qt::blue}, {0, Qt::red}};
        for (int turn = 0; turn < expected.size(); ++turn) {
            if (turn > 0)
                lock->TimerJPGTimer();
            QCOMPARE(SlideIndex, expected[turn].first);
            QVERIFY2(near(shownColour(lock), expected[turn].second), qPrintable(shownColour(lock).name()));
        }
        QVERIFY(m_lock->dialogs.texts().isEmpty());
    }

    void noPicturesShowBlack() {
        auto* lock = new TScrSaverForm(m_pictures->path() + QStringLiteral("/missing"));
        QVERIFY(lock->PictureList.isEmpty());
        lock->TimerJPGTimer();
        QCOMPARE(SlideIndex, 0);
        QCOMPARE(shownColour(lock), QColor(Qt::black));
    }

    // A key brings the panel at the password window's place; Cancel hides it, a click on the picture closes it,
    // and the next key brings a new one. Only the unlock takes the lock screen away.
    void thePanelComesAndGoes() {
        PCLockPassword = QStringLiteral("secret");
        PCLockFormLeft = 300;
        PCLockFormTop = 200;
        auto* lock = new TScrSaverForm(m_pictures->path());
        lock->show();
        QTest::keyClick(lock, Qt::Key_A);
        QPointer<TUnPCLockForm> panel = lock->unlockPanel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(!panel->isWindow());
        QCOMPARE(panel->pos(), QPoint(300, 200));
        QCOMPARE(lock->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("185"));
        // No popup menu may take the grab away.
        QCOMPARE(panel->findChild<QLineEdit*>(QStringLiteral("PWEdit"))->contextMenuPolicy(), Qt::NoContextMenu);

        panel->OKBtnClick();
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("Label3"))->text(), QStringLiteral("165"));
        QTest::keyClick(panel->findChild<QLineEdit*>(QStringLiteral("PWEdit")), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        QCOMPARE(lock->cursor().shape(), Qt::BlankCursor);
        QTest::keyClick(lock, Qt::Key_Space);
        QCOMPARE(lock->unlockPanel(), panel.data());
        QVERIFY(panel->isVisible());

        QTest::mouseClick(lock->findChild<QLabel*>(QStringLiteral("Image1")), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!lock->unlockPanel());
        QTRY_VERIFY(!panel);
        QTest::keyClick(lock, Qt::Key_Shift);
        QVERIFY(lock->unlockPanel());

        QVERIFY(!lock->close());
        QVERIFY(ScreenSaverForm);
        QVERIFY(lock->isVisible());
        // The end of the program is the one close that is let through.
        appContext().ShuttingDown = true;
        QVERIFY(lock->close());
        appContext().ShuttingDown = false;
        QVERIFY(!ScreenSaverForm);
    }

    void theWaitAfterWrongPasswordsGrows_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1000;
        QTest::newRow("two") << 2 << 2000;
        QTest::newRow("five") << 5 << 16000;
        QTest::newRow("six") << 6 << 30000;
        QTest::newRow("forty") << 40 << 30000;
    }
    void theWaitAfterWrongPasswordsGrows() {
        QFETCH(int, failures);
        QTEST(UnlockRetryDelayMs(failures), "waitMs");
    }

    // After a wrong password nothing is tried until the wait is over, not even the right password, and a new panel
    // waits as well; what is typed meanwhile stays, and once the wait is over it unlocks. A loaded machine may let
    // the whole wait go by between two steps, so each step is held to what the wait promises: nothing is let
    // through before the wait has run out since the wrong password.
    void aWrongPasswordMakesTheNextTryWait() {
        PCLockPassword = QStringLiteral("secret");
        auto* lock = new TScrSaverForm(m_pictures->path());
        lock->show();
        lock->FormKeyDown();
        TUnPCLockForm* panel = lock->unlockPanel();
        auto* typed = panel->findChild<QLineEdit*>(QStringLiteral("PWEdit"));
        auto* ok = panel->findChild<QLabel*>(QStringLiteral("OKBtn"));
        typed->setText(QStringLiteral("guess"));
        QElapsedTimer sinceWrong;
        sinceWrong.start();
        panel->OKBtnClick();
        const auto waitIsOver = [&sinceWrong] { return sinceWrong.elapsed() >= UnlockRetryDelayMs(1); };
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("Label3"))->text(), QStringLiteral("167"));
        QVERIFY(!ok->isEnabled() || waitIsOver());

        lock->Image1Click();
        lock->FormKeyDown();
        panel = lock->unlockPanel();
        typed = panel->findChild<QLineEdit*>(QStringLiteral("PWEdit"));
        ok = panel->findChild<QLabel*>(QStringLiteral("OKBtn"));
        QVERIFY(!ok->isEnabled() || waitIsOver());
        typed->setText(QStringLiteral("secret"));
        QTest::keyClick(typed, Qt::Key_Return);
        QVERIFY(ScreenSaverForm || waitIsOver());
        if (ScreenSaverForm) {
            QCOMPARE(typed->text(), QStringLiteral("secret"));
            QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 60000);
            QVERIFY(waitIsOver());
            QTest::keyClick(typed, Qt::Key_Return);
        }
        QVERIFY(!ScreenSaverForm);
    }

    void thePanelStaysOnTheLockScreen() {
        PCLockFormLeft = 5000;
        PCLockFormTop = -40;
        auto* lock = new TScrSaverForm(m_pictures->path());
        lock->show();
        lock->FormKeyDown();
        TUnPCLockForm* panel = lock->unlockPanel();
        QVERIFY(lock->rect().contains(panel->geometry()));
    }

private:
    std::unique_ptr<test::PCLockFixture> m_lock;
    std::unique_ptr<QTemporaryDir> m_pictures;
};

int main(int argc, char** argv) {
    // Two screens side by side, before the application reads its platform.
    QTemporaryDir layoutDir;
    const QString layout = layoutDir.filePath(QStringLiteral("screens.json"));
    QFile file(layout);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 1},
        {"name": "two", "x": 1024, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(layout));
    QApplication app(argc, argv);
    TestScreenSaver test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestScreenSaver.moc"
