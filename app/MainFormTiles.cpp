// The main window's controls: feature tiles with their mouse looks, the details panel, the corner buttons, the
// help opener.

#include "core/AppContext.h"
#include "app/MainForm.h"
#include "core/Wording.h"
#include "app/skin/PictureButton.h"
#include "app/FormRegistry.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace qk {

namespace {

// Builds the main window's controls and connects their clicks. buildWindow sets the order of
// construction, and buildTiles turns each row of the tile table into a PictureButton with a QLabel
// caption that changes colour with the button's lit state. Captions get an object name here but no
// text: ApplyWordings finds them by that name and fills them in, so a renamed control has to be
// renamed there too. The click handlers open the matching form, after a network drive check for
// backup and restore, or the help page of the current language.
struct TileSpec {
    const char* buttonName; // the area that takes the mouse, the focus and the clicks
    const char* labelName;
    const char* hoverImage; // nullptr: the tile has no mouse-over picture
    const char* normalImage;
    QRect rect;
    skin::Tile picture;
    // Captions of one row share this top, apart from the picture's own height. fitTileCaptions
    // finds the row by dividing the caption's y by 100, so 273 gives row 2 and 433 gives row 4; a
    // new top must keep the rows apart in the same way.
    int labelTop;
    // Entering the label brings the mouse-over picture to the front as well as turning the caption green.
    bool labelShowsHover;
};

// The label names appear again in kTileLabels, which fitTileCaptions goes by. A tile added here
// without its label there would keep the caption size and place set in buildTiles.
const TileSpec kTiles[] = {
    {"backupBtn", "BackupLbl", "backupImg", "backupNormalImg", {310, 168, 100, 105}, skin::Tile::Backup, 273, true},
    {"restoreBtn", "RestoreLbl", "restoreImg", "restoreNormalImg", {430, 169, 105, 100}, skin::Tile::Restore, 273,
     true},
    {"cryptoBtn", "cryptoLbl", "cryptoImg", "cryptoNormalImg", {560, 170, 100, 105}, skin::Tile::Crypto, 273, true},
    {"decryptBtn", "decryptLbl", "decryptImg", "decryptNormalImg", {683, 152, 100, 117}, skin::Tile::Decrypt, 273,
     false},
    {"bookmarkBtn", "BookmarkLbl", "bookmarkImg", "bookmarkNormalImg", {375, 327, 100, 105}, skin::Tile::Bookmark,
     433, true},
    {"SyncFileBtn", "SyncFileLbl", nullptr, "SyncFileNormalImg", {502, 327, 100, 105}, skin::Tile::Sync, 433, false},
    {"CloudBtn", "CloudLbl", nullptr, "CloudNormalImage", {627, 327, 100, 105}, skin::Tile::Cloud, 433, false},
};

// Indexed by LanguageIndex, in the order of the language library table. Index 9 has the English
// page, and the count of 13 is repeated in the range test of GetHelpImgClick.
const char* const kHelpFiles[13] = {
    "Quillmere Kavra Help File_EN.html", "Quillmere Kavra Help File_TC.html", "Quillmere Kavra Help File_DE.html",
    "Quillmere Kavra Help File_IT.htm",  "Quillmere Kavra Help File_JP.htm",  "Quillmere Kavra Help File_KR.htm",
    "Quillmere Kavra Help File_PT.html", "Quillmere Kavra Help File_RU.htm",  "Quillmere Kavra Help File_SC.html",
    "Quillmere Kavra Help File_EN.html", "Quillmere Kavra Help File_FR.htm",  "Quillmere Kavra Help File_GR.html",
    "Quillmere Kavra Help File_TR.htm",
};

// Captions are gray at rest and green while their button is lit.
const QColor kCaptionGray(0x80, 0x80, 0x80);
const QColor kCaptionGreen(0x3c, 0xb3, 0x71);

// Changes the text colour alone: the label's palette is copied, one role is replaced, and the copy
// is set back.
void setCaptionColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

} // namespace

// The details panel comes before the tiles, and the tiles before wireDeviceTiles, because
// buildTiles leaves Crypto, Decrypt and Bookmark without a click action.
void TMainMenuForm::buildWindow() {
    addTitle(AppName);
    buildDetailsPanel();
    buildTiles();
    wireDeviceTiles();
    // The first argument of windowButton picks the exit or the minimize picture, the second its
    // mouse-over look. Minimize ends at 758 + 20 = 778, which leaves 2 pixels before the exit
    // button at 780.
    auto* exit = new PictureButton(this, QStringLiteral("ExitBtn"), QRect(780, 0, 20, 19), QStringLiteral("ExitImg"),
                                   skin::windowButton(true, false), QStringLiteral("ExitMouseEnterImg"),
                                   skin::windowButton(true, true));
    exit->onClick([this] { ExitMouseEnterImgClick(); });
    auto* minimize = new PictureButton(this, QStringLiteral("MinimizeBtn"), QRect(758, 0, 20, 19),
                                       QStringLiteral("MinimizeImg"), skin::windowButton(false, false),
                                       QStringLiteral("MinimizeMouseEnterImg"), skin::windowButton(false, true));
    minimize->onClick([this] { MinimizeMouseEnterImgClick(); });
    // The language tables have no text for it; the window system's word is the hint.
    minimize->setToolTip(QStringLiteral("Minimize"));
    buildTray();
    // The timer is prepared but not started here. Once started, it calls TimerTimer about once a
    // second. As a child of the window it is deleted with it.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TMainMenuForm::TimerTimer);
}

void TMainMenuForm::buildTiles() {
    for (const TileSpec& tile : kTiles) {
        // Tiles without a mouse-over picture, Sync and Cloud, pass an empty name and a null pixmap
        // instead.
        const QString hoverName = tile.hoverImage ? QLatin1String(tile.hoverImage) : QString();
        auto* button = new PictureButton(this, QLatin1String(tile.buttonName), tile.rect,
                                         QLatin1String(tile.normalImage), skin::tile(tile.picture, false), hoverName,
                                         tile.hoverImage ? skin::tile(tile.picture, true) : QPixmap());
        // This is a starting place and size. fitTileCaptions later fits the text to the row and
        // centres the caption under its tile.
        QLabel* caption = addLabel(QLatin1String(tile.labelName), QRect(tile.rect.x(), tile.labelTop, 100, 22), 12);
        QFont font = caption->font();
        font.setPixelSize(kTilePixels);
        font.setBold(true);
        caption->setFont(font);
        caption->setCursor(Qt::PointingHandCursor);
        setCaptionColour(caption, kCaptionGray);
        button->setCaption(caption, tile.labelShowsHover);
        // The caption pointer is captured by value, since the loop variable is gone by the time
        // the button lights up.
        button->onLit([caption](bool lit) { setCaptionColour(caption, lit ? kCaptionGreen : kCaptionGray); });
        // Crypto, Decrypt and Bookmark match no branch and leave this loop without a click action.
        if (tile.picture == skin::Tile::Backup)
            button->onClick([this] { BackupLblClick(); });
        else if (tile.picture == skin::Tile::Restore)
            button->onClick([this] { RestoreLblClick(); });
        else if (tile.picture == skin::Tile::Sync)
            button->onClick([this] { SyncFileLblClick(); });
        else if (tile.picture == skin::Tile::Cloud)
            button->onClick([this] { Forms::open(FormCloud, this); });
    }
    // The small settings and help icons.
    auto* settings = new PictureButton(this, QStringLiteral("managementBtn"), QRect(62, 438, 30, 30),
                                       QStringLiteral("managementNormalImg"), skin::tile(skin::Tile::Settings, false),
                                       QStringLiteral("managementImg"), skin::tile(skin::Tile::Settings, true));
    settings->onClick([this] { managementLblClick(); });
    // The three small icons are 30 pixels wide and stand 36 apart, at x 62, 98 and 134, which
    // leaves 6 pixels between them.
    auto* help = new PictureButton(this, QStringLiteral("GetHelpBtn"), QRect(98, 438, 30, 30),
                                   QStringLiteral("GetHelpImg"), skin::tile(skin::Tile::Help, false),
                                   QStringLiteral("GetHelpEnterImg"), skin::tile(skin::Tile::Help, true));
    help->onClick([this] { GetHelpImgClick(); });
    // The drive-lock icon, shown while the drive lock is available; its caption is its hint.
    auto* hddLock = new PictureButton(this, QStringLiteral("hddLockBtn"), QRect(134, 438, 30, 30),
                                      QStringLiteral("hddLockImg"), skin::tile(skin::Tile::HddLock, false),
                                      QStringLiteral("hddLockEnterImg"), skin::tile(skin::Tile::HddLock, true));
    hddLock->onClick([this] { LockerLblClick(); });
    // Hidden until showHddLockTile is called with true.
    hddLock->hide();
    // Controls the window keeps hidden: they have no behaviour.
    for (const char* name : {"LockerLbl", "managementLbl", "GetHelpLB", "ShowEventLogLbl", "SeeAlsoPanelTitleLB",
                             "VersionLbl"})
        addLabel(QLatin1String(name), QRect(0, 0, 10, 10))->hide();
}

// Does nothing when the button has not been built yet, so a call before buildTiles has no effect.
void TMainMenuForm::showHddLockTile(bool shown) {
    if (auto* button = findChild<PictureButton*>(QStringLiteral("hddLockBtn")))
        button->setVisible(shown);
}

void TMainMenuForm::buildDetailsPanel() {
    // The main background draws the panel itself; the picture control stays for the window's layout.
    QPixmap clear(241, 380);
    // A new QPixmap has undefined contents until it is filled.
    clear.fill(Qt::transparent);
    // fillLatestTaskPanel takes the right edge of this control as the limit for the values. The
    // rectangle ends at 40 + 241 - 1 = 280, so a value standing at x 130 gets 150 pixels.
    addImage(QStringLiteral("infoBackgroundImg"), QRect(40, 124, 241, 380), clear);
    QLabel* title = addLabel(QStringLiteral("DetailPanelTitleLB"), QRect(47, 125, 200, 24), 11, true);
    setCaptionColour(title, Qt::white);
    // The tops also limit how far a value may wrap, because fillLatestTaskPanel measures down to
    // the next caption: the job name has 209 - 179 = 30 pixels. The x of each value is
    // provisional, as ApplyWordings moves it to 3 pixels after its caption.
    const struct {
        const char* caption;
        int top;
        const char* value;
        QRect valueRect;
    } rows[] = {{"taskNameLbl", 179, "DetailJobName", {120, 179, 161, 17}},
                {"lastBackupTimeLbl", 209, "DetailLastBackupTime", {130, 210, 158, 13}},
                {"destinationLbl", 239, "DetailDestination", {130, 239, 167, 13}},
                {"resultLbl", 266, "DetailResult", {105, 266, 177, 26}}};
    for (const auto& row : rows) {
        QLabel* caption = addLabel(QLatin1String(row.caption), QRect(48, row.top, 80, 17), 8, true);
        setCaptionColour(caption, skin::palette().text);
        QLabel* value = addLabel(QLatin1String(row.value), row.valueRect, 8);
        setCaptionColour(value, skin::palette().mutedText);
        // Wrapped text starts level with its caption and grows downwards.
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
}

void TMainMenuForm::BackupLblClick() {
    if (!NetworkDriveGate(LanFeature::BackupList))
        return;
    // Backup and restore open the same form, so the mode must be set before it opens. A refusal by
    // the gate leaves the earlier mode in place.
    appContext().IsBackupMode = true;
    Forms::open(FormTaskList, this);
}

void TMainMenuForm::RestoreLblClick() {
    if (!NetworkDriveGate(LanFeature::RestoreList))
        return;
    appContext().IsBackupMode = false;
    Forms::open(FormTaskList, this);
}

void TMainMenuForm::SyncFileLblClick() {
    Forms::open(FormSync, this);
}

// The page is looked for in the Doc folder under InstallPath, which LoadSettings reads; an index
// outside 0 to 12 takes the English page. Index 2, for example, leads to the page ending in
// _DE.html.
void TMainMenuForm::GetHelpImgClick() {
    const int index = appContext().LanguageIndex;
    const char* file = index >= 0 && index < 13 ? kHelpFiles[index] : kHelpFiles[0];
    const QString path = appContext().InstallPath + QStringLiteral("/Doc/") + QLatin1String(file);
    // Opening is tried just when the file exists, and a missing file and a failed opening give the
    // same message.
    if (!QFileInfo::exists(path) || !Dialogs::openUrl(QUrl::fromLocalFile(path)))
        Dialogs::errorBox(this, Wording[125]);
}

} // namespace qk
