#include "devices/ScreenSaver.h"

#include "core/AppContext.h"
#include "devices/PCLock.h"
#include "devices/UnPCLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace qk {

QPointer<TScrSaverForm> ScreenSaverForm;

namespace {

constexpr int kSlideMs = 2000;
constexpr int kFrontMs = 1000;
constexpr int kFirstRetryDelayMs = 1000;
constexpr int kLongestRetryDelayMs = 30000;

QString defaultPictureFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/PCLockJPG");
}

void paintBlack(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Qt::black);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

} // namespace

int UnlockRetryDelayMs(int failures) {
    if (failures <= 0)
        return 0;
    int delay = kFirstRetryDelayMs;
    for (int i = 1; i < failures && delay < kLongestRetryDelayMs; ++i)
        delay *= 2;
    return std::min(delay, kLongestRetryDelayMs);
}

TScrSaverForm::TScrSaverForm(const QString& pictureFolder)
    : QWidget(nullptr), m_pictureFolder(pictureFolder.isEmpty() ? defaultPictureFolder() : pictureFolder) {
    ScreenSaverForm = this;
    setObjectName(QStringLiteral("ScrSaverForm"));
    setWindowTitle(QStringLiteral("ZLScreenSaver"));
    setAttribute(Qt::WA_DeleteOnClose);
    lockWindowFlags(this);
    setFocusPolicy(Qt::StrongFocus);
    SlideIndex = 0;

    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    setGeometry(primary ? primary->geometry() : QRect(0, 0, 800, 600));
    for (QScreen* screen : screens) {
        if (screen == primary)
            continue;
        auto* cover = new QWidget(this, Qt::Window);
        cover->setObjectName(QStringLiteral("ScreenCover"));
        lockWindowFlags(cover);
        cover->setGeometry(screen->geometry());
        cover->installEventFilter(this);
        m_covers.append(cover);
    }

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(QRect(QPoint(0, 0), size()));
    m_image->setScaledContents(true);
    m_image->installEventFilter(this);
    paintBlack(m_image);

    // Name order, so the show runs the same on every file system.
    PictureList = QDir(m_pictureFolder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    showPicture(0);

    m_timerJpg = new QTimer(this);
    m_timerJpg->setObjectName(QStringLiteral("TimerJPG"));
    m_timerJpg->setInterval(kSlideMs);
    connect(m_timerJpg, &QTimer::timeout, this, &TScrSaverForm::TimerJPGTimer);
    m_timerTop = new QTimer(this);
    m_timerTop->setObjectName(QStringLiteral("TimerTOP"));
    m_timerTop->setInterval(kFrontMs);
    connect(m_timerTop, &QTimer::timeout, this, &TScrSaverForm::TimerTOPTimer);
}

TScrSaverForm::~TScrSaverForm() {
    // A grab must never outlive its window, however the window goes.
    m_hook.reset();
    if (ScreenSaverForm == this)
        ScreenSaverForm = nullptr;
}

void TScrSaverForm::lockWindowFlags(QWidget* window) {
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint);
    window->setCursor(Qt::BlankCursor);
    paintBlack(window);
}

bool TScrSaverForm::StartLock() {
    show();
    for (QWidget* cover : m_covers)
        cover->show();
    raise();
    activateWindow();
    setFocus();
    showPointer(false);
    m_timerJpg->start();
    m_timerTop->start();
    m_hook = std::make_unique<PCLockHook>();
    return m_hook->install(winId());
}

bool TScrSaverForm::hookInstalled() const {
    return m_hook && m_hook->installed();
}

void TScrSaverForm::AbortLock() {
    m_leaving = true;
    m_hook.reset();
    close();
}

void TScrSaverForm::Unlock() {
    if (m_panel)
        m_panel->hide();
    hide();
    showPointer(true);
    m_leaving = true;
    close();
    ForgetPCLockPassword();
    ShowPCLockHiddenForm();
}

void TScrSaverForm::showPicture(int index) {
    QImage picture;
    if (index >= 0 && index < PictureList.size()) {
        QImageReader reader(QDir(m_pictureFolder).filePath(PictureList.at(index)));
        picture = reader.read();
    }
    // A missing or broken picture is a black turn of the show: nothing may come up over the lock.
    if (picture.isNull()) {
        m_image->clear();
        return;
    }
    // The picture fills the screen without being drawn out of shape; what overhangs is cut off evenly.
    const QSize screen = m_image->size();
    const QImage filled = picture.scaled(screen, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    m_image->setPixmap(QPixmap::fromImage(filled.copy(
        QRect(QPoint((filled.width() - screen.width()) / 2, (filled.height() - screen.height()) / 2), screen))));
}

void TScrSaverForm::TimerJPGTimer() {
    ++SlideIndex;
    if (SlideIndex >= PictureList.size())
        SlideIndex = 0;
    showPicture(SlideIndex);
}

void TScrSaverForm::TimerTOPTimer() {
    for (QWidget* cover : m_covers)
        cover->raise();
    raise();
    // A box the program asked before or during the lock would otherwise sit unanswerable behind it, and while it
    // waits no key reaches the unlock panel.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TScrSaverForm::FormKeyDown() {
    if (!m_panel)
        m_panel = new TUnPCLockForm(this);
    m_panel->present();
}

void TScrSaverForm::Image1Click() {
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
        setFocus();
    }
}

void TScrSaverForm::showPointer(bool shown) {
    LockScreenCursorCount = shown ? 0 : -1;
    const Qt::CursorShape shape = shown ? Qt::ArrowCursor : Qt::BlankCursor;
    setCursor(shape);
    for (QWidget* cover : m_covers)
        cover->setCursor(shape);
}

void TScrSaverForm::PasswordFailed() {
    ++m_failures;
    m_nextTry.setRemainingTime(UnlockRetryDelayMs(m_failures));
}

int TScrSaverForm::RetryWaitMs() const {
    return int(m_nextTry.remainingTime());
}

void TScrSaverForm::keyPressEvent(QKeyEvent* event) {
    event->accept();
    FormKeyDown();
}

bool TScrSaverForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && (watched == m_image || m_covers.contains(watched))) {
        Image1Click();
        return true;
    }
    // Keys typed while the pointer is over another screen end up here too.
    if (event->type() == QEvent::KeyPress && m_covers.contains(watched)) {
        FormKeyDown();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TScrSaverForm::closeEvent(QCloseEvent* event) {
    // Only the unlock (or a lock that never started) takes the lock screen away, and the end of the program: a
    // lock that stood in the way of quitting would keep the display grabbed by a program that is going.
    if (!m_leaving && !appContext().ShuttingDown && !QCoreApplication::closingDown()) {
        event->ignore();
        return;
    }
    m_hook.reset();
    m_timerJpg->stop();
    m_timerTop->stop();
    PictureList.clear();
    for (QWidget* cover : m_covers)
        cover->hide();
    hide();
    ScreenSaverForm = nullptr;
    PCLockHoldChanged();
    event->accept();
}

} // namespace qk
