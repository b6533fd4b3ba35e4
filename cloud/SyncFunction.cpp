/*
 * Lets the user pick a cloud service and swaps windows so that each opens where the last one
 * stood. A tile click creates the service's window and hands its start step to openWhenReady,
 * which locks the chooser until a callback reports success or failure. On success the cloud window
 * replaces the chooser, otherwise an error box appears and the chooser stays. Guarded pointers to
 * the cloud windows show whether one still exists, which blocks a second start and keeps the
 * chooser from being deleted under it.
 */
#include "cloud/SyncFunction.h"

#include "app/FormRegistry.h"
#include "app/skin/ImageButton.h"
#include "app/skin/PictureButton.h"
#include "cloud/DropboxFunction.h"
#include "cloud/GoogleDrive.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "platform/Dialogs.h"
#include "platform/NetworkAddress.h"

#include <QCloseEvent>
#include <QPainter>

namespace qk {

// Holds the latest chooser only, and turns null by itself when that chooser is deleted.
QPointer<TSyncFunctionForm> SyncFunctionForm;

namespace {

// The tile's face: the skin's button face with the service's name on it.
QPixmap tileFace(const QString& name, bool highlight) {
    QPixmap face = skin::button(QSize(320, 320), highlight ? skin::ButtonState::Hover : skin::ButtonState::Normal);
    QPainter painter(&face);
    painter.drawPixmap(110, 80, skin::tile(skin::Tile::Cloud, highlight));
    painter.setFont(skin::uiFont(28, true));
    painter.setPen(highlight ? skin::palette().accentText : skin::palette().text);
    painter.drawText(QRect(0, 200, 320, 60), Qt::AlignCenter, name);
    return face;
}

// Left edge of the waiting text for each language.
const int kWaitingLeft[13] = {482, 546, 444, 507, 497, 500, 453, 446, 546, 443, 545, 441, 477};

} // namespace

TSyncFunctionForm::TSyncFunctionForm(QWidget* mainWindow)
    : SkinForm(nullptr, QStringLiteral("SyncFunctionForm"), skin::Background::Feature, QSize(800, 533),
               QStringLiteral("Image1")) {
    // Closing only hides the chooser; CloudLblClick deletes it when a later one takes over.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(AppName);
    addTitle(AppName);
    if (mainWindow)
        move(mainWindow->pos());
    m_dropboxTile = new PictureButton(this, QStringLiteral("DropboxBtn"), QRect(50, 112, 320, 320),
                                      QStringLiteral("DropboxNormal"), tileFace(QStringLiteral("Dropbox"), false),
                                      QStringLiteral("DropboxHighlight"), tileFace(QStringLiteral("Dropbox"), true));
    m_dropboxTile->onClick([this] { DropboxNormalClick(); });
    m_dropboxTile->setAccessibleName(QStringLiteral("Dropbox"));
    m_googleTile = new PictureButton(this, QStringLiteral("GoogleDriveBtn"), QRect(430, 112, 320, 320),
                                     QStringLiteral("GoogleDriveNormal"),
                                     tileFace(QStringLiteral("Google Drive"), false),
                                     QStringLiteral("GoogleDriveHighlight"),
                                     tileFace(QStringLiteral("Google Drive"), true));
    m_googleTile->onClick([this] { GoogleDriveNormalClick(); });
    m_googleTile->setAccessibleName(QStringLiteral("Google Drive"));
    m_back = addButton(QStringLiteral("backBtn"), QRect(332, 460, 140, 37),
                       {QStringLiteral("backMouseEnterImage"), QStringLiteral("backPressedImage"),
                        QStringLiteral("backNormalImage")});
    m_back->onClick([this] { backBtnClick(); });
    closeByWindowManagerAs({m_back});
    m_waiting = addLabel(QStringLiteral("WaitingLbl"), QRect(555, 382, 240, 20));
    QFont font = m_waiting->font();
    font.setPixelSize(12);
    m_waiting->setFont(font);
    m_waiting->hide();
    // Comes last because it needs both the button and the label, and starts from the 12 pixel font
    // set above.
    ApplyWordings();
}

void TSyncFunctionForm::ApplyWordings() {
    m_back->setCaption(Wording[24]);
    m_waiting->setText(Wording[140]);
    const int language = appContext().LanguageIndex.load();
    // The table has 13 entries, 0 to 12; with any other index the label keeps its present left
    // edge.
    if (language >= 0 && language <= 12)
        m_waiting->move(kWaitingLeft[language], m_waiting->y());
    QFont font = m_waiting->font();
    if (language == 6)
        font.setPixelSize(11);
    else if (language == 11)
        font.setPixelSize(10);
    m_waiting->setFont(font);
    // The size depends on both text and font, so it is fitted after both are set.
    m_waiting->adjustSize();
}

TDropBoxFunctionForm* TSyncFunctionForm::dropboxWindow() const { return m_dropbox.data(); }

void TSyncFunctionForm::setBusy(bool busy) {
    m_waiting->setVisible(busy);
    // The label's top, 382, lies within the Google Drive tile, which spans 112 to 432, so it must
    // be stacked above the tile to be seen.
    m_waiting->raise();
    m_dropboxTile->setEnabled(!busy);
    m_googleTile->setEnabled(!busy);
    m_back->setEnabled(!busy);
}

TGoogleDriveFunctionForm* TSyncFunctionForm::googleDriveWindow() const {
    return m_google.data();
}

// The callback holds the chooser by plain pointer, so the chooser must live until it is called.
// The window is held by a guarded pointer because it may be gone by then.
void TSyncFunctionForm::openWhenReady(QWidget* window, const std::function<void(std::function<void(bool)>)>& start) {
    setBusy(true);
    QPointer<QWidget> opened(window);
    start([this, opened](bool ready) {
        // Unlocks first, so the chooser is usable again on each path below, even when the window
        // has vanished.
        setBusy(false);
        if (!opened)
            return;
        if (!ready) {
            Dialogs::errorBox(this, Wording[316]);
            opened->close();
            return;
        }
        // Moved before it is shown, so that it appears in place, and shown before the chooser
        // hides, so that one of the two stays visible.
        opened->move(pos());
        opened->show();
        hide();
    });
}

void TSyncFunctionForm::DropboxNormalClick() {
    // One cloud window at a time: while either object exists, even hidden, a click does nothing.
    if (m_dropbox || m_google)
        return;
    m_dropbox = new TDropBoxFunctionForm(this);
    // The member is set first because the start step reaches the window through it.
    openWhenReady(m_dropbox, [this](std::function<void(bool)> ready) { m_dropbox->start(std::move(ready)); });
}

void TSyncFunctionForm::GoogleDriveNormalClick() {
    if (m_dropbox || m_google)
        return;
    // A loopback address means the machine has no network, so the failure is reported before any
    // window is made.
    if (GetLocalIpAddress() == QLatin1String("127.0.0.1")) {
        Dialogs::errorBox(this, Wording[316]);
        return;
    }
    m_google = new TGoogleDriveFunctionForm(this);
    openWhenReady(m_google, [this](std::function<void(bool)> ready) { m_google->start(std::move(ready)); });
}

void TSyncFunctionForm::backBtnClick() {
    // Without a registered main window the chooser just closes.
    if (QWidget* main = Forms::get(FormMain)) {
        main->move(pos());
        main->show();
    }
    close();
}

// Runs on a real close, as from Back, but not when openWhenReady merely hides the chooser, so
// opening a cloud window leaves these flags alone.
void TSyncFunctionForm::closeEvent(QCloseEvent* event) {
    appContext().StopCalculation = true;
    appContext().StopDiskWatch = true;
    event->accept();
}

void CloudLblClick(QWidget* mainWindow) {
    auto* chooser = new TSyncFunctionForm(mainWindow);
    // Each use makes a new chooser; the earlier one goes once nothing needs its place.
    if (SyncFunctionForm && !SyncFunctionForm->isVisible() && !SyncFunctionForm->dropboxWindow() &&
        !SyncFunctionForm->googleDriveWindow())
        SyncFunctionForm->deleteLater();
    // Replaced only after the check above, which needs the pointer to the earlier chooser.
    SyncFunctionForm = chooser;
    chooser->show();
    if (mainWindow)
        mainWindow->hide();
}

} // namespace qk
