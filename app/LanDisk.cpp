/*
 * Shows a small window that stays on top with a running strip while a LanDisk search goes on, and
 * hides the main window meanwhile. It does no searching itself: the Cancel button stops the scan
 * and brings the main window back, and each close clears LanScanRunning.
 */
#include "app/LanDisk.h"

#include "app/MainForm.h"
#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QProgressBar>

namespace qk {

QPointer<TLanDisk> LanDisk;

TLanDisk::TLanDisk(QWidget* parent)
    : SkinForm(parent, QStringLiteral("LanDisk"), skin::Background::Small, QSize(310, 228), QStringLiteral("Image1")) {
    LanDisk = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    QLabel* caption = addLabel(QStringLiteral("Label1"), QRect(8, 40, 294, 40), 10, true);
    caption->setAlignment(Qt::AlignCenter);
    // As large as the window's width lets the whole caption be.
    QFont font = caption->font();
    // Tries 27 pixels down to 13 and keeps the first size at which the text fits the label's width
    // of 294; if none fits, 13 stays.
    for (int pixels = 27; pixels > 12; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("Searching LanDisk")) <= caption->width())
            break;
    }
    caption->setFont(font);
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, skin::palette().text);
    caption->setPalette(pal);
    caption->setText(QStringLiteral("Searching LanDisk"));
    // A running strip while the search goes on.
    auto* strip = new QProgressBar(this);
    strip->setObjectName(QStringLiteral("Image2"));
    strip->setGeometry(80, 103, 174, 18);
    // A minimum and maximum of 0 make the bar show activity without a percentage, as the length of
    // the search is not known here.
    strip->setRange(0, 0);
    strip->setTextVisible(false);
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(95, 172, 119, 40),
                         {QStringLiteral("CancelMouseEnterImage"), QStringLiteral("CancelPressedImage"),
                          QStringLiteral("CancelNormalImage")});
    m_cancel->onClick([this] { CancelBtnClick(); });
    closeByWindowManagerAs({m_cancel});
    if (MainMenuForm)
        MainMenuForm->hide();
    ApplyWordings();
    centreOnScreen();
}

TLanDisk::~TLanDisk() {
    if (LanDisk == this)
        LanDisk = nullptr;
}

void TLanDisk::ApplyWordings() { m_cancel->setCaption(Wording[45]); }

void TLanDisk::CancelBtnClick() {
    // The scan is stopped and the main window shown before the close, because closeEvent does
    // neither.
    StopLanDiskScan();
    if (MainMenuForm)
        MainMenuForm->show();
    close();
}

void TLanDisk::closeEvent(QCloseEvent* event) {
    appContext().LanScanRunning = 0;
    hide();
    event->accept();
}

} // namespace qk
