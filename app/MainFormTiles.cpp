// The main window's controls: feature tiles with their mouse looks, the details panel, the corner buttons, the
// help opener.

#include "core/AppContext.h"
#include "app/MainForm.h"
#include "core/Wording.h"
#include "app/skin/Picture.h"
#include "platform/Dialogs.h"

#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

namespace qk {

namespace {

struct TileSpec {
    const char* key; // the tile's name in the hover rules
    const char* labelName;
    const char* hoverImage; // nullptr: the tile has no mouse-over picture
    const char* normalImage;
    QRect rect;
    skin::Tile picture;
    int labelTop;
    // Entering the label brings the mouse-over picture to the front as well as turning the caption green.
    bool labelShowsHover;
};

const TileSpec kTiles[] = {
    {"Backup", "BackupLbl", "backupImg", "backupNormalImg", {310, 168, 100, 105}, skin::Tile::Backup, 273, true},
    {"Restore", "RestoreLbl", "restoreImg", "restoreNormalImg", {430, 169, 105, 100}, skin::Tile::Restore, 273, true},
    {"Crypto", "cryptoLbl", "cryptoImg", "cryptoNormalImg", {560, 170, 100, 105}, skin::Tile::Crypto, 273, true},
    {"Decrypt", "decryptLbl", "decryptImg", "decryptNormalImg", {683, 152, 100, 117}, skin::Tile::Decrypt, 273, false},
    {"Bookmark", "BookmarkLbl", "bookmarkImg", "bookmarkNormalImg", {375, 327, 100, 105}, skin::Tile::Bookmark, 433,
     true},
    {"Sync", "SyncFileLbl", nullptr, "SyncFileNormalImg", {502, 327, 100, 105}, skin::Tile::Sync, 433, false},
    {"Cloud", "CloudLbl", nullptr, "CloudNormalImage", {627, 327, 100, 105}, skin::Tile::Cloud, 433, false},
};

const char* const kHelpFiles[13] = {
    "Quillmere Kavra Help File_EN.html", "Quillmere Kavra Help File_TC.html", "Quillmere Kavra Help File_DE.html",
    "Quillmere Kavra Help File_IT.htm",  "Quillmere Kavra Help File_JP.htm",  "Quillmere Kavra Help File_KR.htm",
    "Quillmere Kavra Help File_PT.html", "Quillmere Kavra Help File_RU.htm",  "Quillmere Kavra Help File_SC.html",
    "Quillmere Kavra Help File_EN.html", "Quillmere Kavra Help File_FR.htm",  "Quillmere Kavra Help File_GR.html",
    "Quillmere Kavra Help File_TR.htm",
};

const QColor kCaptionGray(0x80, 0x80, 0x80);
const QColor kCaptionGreen(0x3c, 0xb3, 0x71);

void setCaptionColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

const TileSpec* tileOf(const QString& objectName) {
    for (const TileSpec& tile : kTiles)
        if (objectName == QLatin1String(tile.labelName) || objectName == QLatin1String(tile.normalImage) ||
            (tile.hoverImage && objectName == QLatin1String(tile.hoverImage)))
            return &tile;
    return nullptr;
}

} // namespace

void TMainMenuForm::buildWindow() {
    QLabel* title = addLabel(QStringLiteral("TitleLbl"), QRect(24, 14, 400, 30), 14, true);
    title->setText(AppName);
    buildDetailsPanel();
    buildTiles();
    const struct {
        const char* name;
        QRect rect;
        bool isExit;
        bool hover;
    } corner[] = {{"ExitImg", {780, 0, 20, 19}, true, false},
                  {"ExitMouseEnterImg", {780, 0, 20, 19}, true, true},
                  {"MinimizeImg", {758, 0, 20, 19}, false, false},
                  {"MinimizeMouseEnterImg", {758, 0, 20, 19}, false, true}};
    for (const auto& c : corner) {
        QLabel* image = addImage(QLatin1String(c.name), c.rect, skin::windowButton(c.isExit, c.hover));
        image->installEventFilter(this);
        if (c.hover)
            image->setCursor(Qt::PointingHandCursor);
    }
    buildTray();
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TMainMenuForm::TimerTimer);
}

void TMainMenuForm::buildTiles() {
    for (const TileSpec& tile : kTiles) {
        if (tile.hoverImage) {
            // The tile pictures are translucent: a picture behind another would shine through, so the one not in
            // front is hidden.
            QLabel* hover = addImage(QLatin1String(tile.hoverImage), tile.rect, skin::tile(tile.picture, true));
            hover->installEventFilter(this);
            hover->hide();
        }
        QLabel* normal = addImage(QLatin1String(tile.normalImage), tile.rect, skin::tile(tile.picture, false));
        normal->installEventFilter(this);
        normal->setCursor(Qt::PointingHandCursor);
        QLabel* caption = addLabel(QLatin1String(tile.labelName), QRect(tile.rect.x(), tile.labelTop, 100, 22), 12);
        QFont font = caption->font();
        font.setPixelSize(kTilePixels);
        font.setBold(true);
        caption->setFont(font);
        caption->setCursor(Qt::PointingHandCursor);
        setCaptionColour(caption, kCaptionGray);
        caption->installEventFilter(this);
    }
    // The small settings and help icons.
    addImage(QStringLiteral("managementImg"), QRect(62, 438, 30, 30), skin::tile(skin::Tile::Settings, true))
        ->installEventFilter(this);
    addImage(QStringLiteral("managementNormalImg"), QRect(62, 438, 30, 30), skin::tile(skin::Tile::Settings, false))
        ->installEventFilter(this);
    addImage(QStringLiteral("GetHelpEnterImg"), QRect(98, 438, 30, 30), skin::tile(skin::Tile::Help, true))
        ->installEventFilter(this);
    addImage(QStringLiteral("GetHelpImg"), QRect(98, 438, 30, 30), skin::tile(skin::Tile::Help, false))
        ->installEventFilter(this);
    label(QStringLiteral("GetHelpEnterImg"))->hide();
    label(QStringLiteral("managementImg"))->hide();
    for (const char* name : {"managementNormalImg", "GetHelpImg", "GetHelpEnterImg", "managementImg"})
        label(QLatin1String(name))->setCursor(Qt::PointingHandCursor);
    // Controls the window keeps hidden: they have no behaviour.
    for (const char* name : {"LockerLbl", "managementLbl", "GetHelpLB", "ShowEventLogLbl", "SeeAlsoPanelTitleLB",
                             "VersionLbl"})
        addLabel(QLatin1String(name), QRect(0, 0, 10, 10))->hide();
    addImage(QStringLiteral("hddLockImg"), QRect(0, 0, 1, 1), skin::tile(skin::Tile::Lock, false))->hide();
}

void TMainMenuForm::buildDetailsPanel() {
    // The main background draws the panel itself; the picture control stays for the window's layout.
    QPixmap clear(241, 380);
    clear.fill(Qt::transparent);
    addImage(QStringLiteral("infoBackgroundImg"), QRect(40, 124, 241, 380), clear);
    QLabel* title = addLabel(QStringLiteral("DetailPanelTitleLB"), QRect(47, 125, 200, 24), 11, true);
    setCaptionColour(title, Qt::white);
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
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
}

bool TMainMenuForm::eventFilter(QObject* watched, QEvent* event) {
    const QString name = watched->objectName();
    const QEvent::Type type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool enter = type == QEvent::Enter;
        if (const TileSpec* tile = tileOf(name)) {
            tileHover(QLatin1String(tile->key), enter, name != QLatin1String(tile->labelName));
        } else if (name == QLatin1String("managementNormalImg") && enter) {
            label(QStringLiteral("managementImg"))->show();
            label(QStringLiteral("managementImg"))->raise();
            label(QStringLiteral("managementNormalImg"))->hide();
        } else if (name == QLatin1String("managementImg") && !enter) {
            label(QStringLiteral("managementNormalImg"))->show();
            label(QStringLiteral("managementNormalImg"))->raise();
            label(QStringLiteral("managementImg"))->hide();
        } else if (name == QLatin1String("GetHelpImg") && enter) {
            label(QStringLiteral("GetHelpImg"))->hide();
            label(QStringLiteral("GetHelpEnterImg"))->show();
            label(QStringLiteral("GetHelpEnterImg"))->raise();
        } else if (name == QLatin1String("GetHelpEnterImg") && !enter) {
            label(QStringLiteral("GetHelpImg"))->show();
            label(QStringLiteral("GetHelpImg"))->raise();
            label(QStringLiteral("GetHelpEnterImg"))->hide();
    label(QStringLiteral("managementImg"))->hide();
        } else if ((name == QLatin1String("ExitImg") || name == QLatin1String("MinimizeImg")) && enter) {
            QLabel* over = label(name.left(name.size() - 3) + QStringLiteral("MouseEnterImg"));
            over->show();
            over->raise();
        } else if (name.endsWith(QLatin1String("MouseEnterImg")) && !enter) {
            label(name)->hide();
            label(name.left(name.size() - 13) + QStringLiteral("Img"))->raise();
        }
        return false;
    }
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (name == QLatin1String("ExitMouseEnterImg"))
            ExitMouseEnterImgClick();
        else if (name == QLatin1String("MinimizeMouseEnterImg"))
            MinimizeMouseEnterImgClick();
        else if (name == QLatin1String("GetHelpImg") || name == QLatin1String("GetHelpEnterImg"))
            GetHelpImgClick();
        // The feature windows open from their tiles once they are in.
        return false;
    }
    return SkinForm::eventFilter(watched, event);
}

void TMainMenuForm::tileHover(const QString& key, bool enter, bool onImage) {
    const TileSpec* tile = nullptr;
    for (const TileSpec& t : kTiles)
        if (key == QLatin1String(t.key))
            tile = &t;
    if (!tile)
        return;
    QLabel* caption = label(QLatin1String(tile->labelName));
    QLabel* normal = label(QLatin1String(tile->normalImage));
    QLabel* hover = tile->hoverImage ? label(QLatin1String(tile->hoverImage)) : nullptr;
    setCaptionColour(caption, enter ? kCaptionGreen : kCaptionGray);
    if (enter && hover && (onImage || tile->labelShowsHover)) {
        hover->show();
        hover->raise();
        normal->hide();
    } else if (!enter) {
        normal->show();
        normal->raise();
        if (hover)
            hover->hide();
    }
    caption->raise();
}

void TMainMenuForm::GetHelpImgClick() {
    const int index = appContext().LanguageIndex;
    const char* file = index >= 0 && index < 13 ? kHelpFiles[index] : kHelpFiles[0];
    const QString path = appContext().InstallPath + QStringLiteral("/Doc/") + QLatin1String(file);
    if (!QFileInfo::exists(path) || !Dialogs::openUrl(QUrl::fromLocalFile(path)))
        Dialogs::errorBox(this, Wording[125]);
}

} // namespace qk
