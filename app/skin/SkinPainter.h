#pragma once
// The pictures of the skinned windows: backgrounds, tile pictures, image-button faces and the program's icon.
// Everything is drawn once, on first use, from vectors with one palette and one line style, so every window
// looks like part of the same product. No picture carries text: labels on top of them do, so they can be
// translated.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <map>

class QPainter;

namespace qk::skin {

enum class Background { Main, Feature, Dialog, Eula, Small };
enum class Tile { Backup, Restore, Crypto, Decrypt, Bookmark, Sync, Cloud, Settings, Help, Lock, Unlock, HddLock };
enum class ButtonState { Normal, Pressed, Hover };
enum class ListIcon { New, Delete, Edit };
enum class CheckPicture { Empty, EmptySelected, Checked };
// The pictures of the folder trees' own nodes: the computer (root), the drives (Computer), the documents.
enum class TreePicture { Computer, Drives, Documents };
// The pictures of a backup copy in a list: an encrypted archive, an archive, a plain copy of folders.
enum class CopyPicture { Encrypted, Compressed, Plain };

struct Palette {
    QColor background;
    QColor panel;
    QColor text;
    QColor mutedText;
    QColor accent;
    QColor accentText; // text in the accent colour: readable on the background and on accent-lit faces
    QColor danger;
};

// The window backdrops. Dialog and Small take any size; the others are drawn for the 800x533 skins.
QPixmap background(Background kind, QSize size = QSize(800, 533));
// A tile picture at its size on the main window (Settings and Help 30x30); hover is the accent-lit variant.
QPixmap tile(Tile t, bool hover);
// The face of an image button; the label on top carries the caption.
QPixmap button(QSize size, ButtonState state);
// The 20x19 exit (x) and minimize (_) images of the title band.
QPixmap windowButton(bool isExit, bool hover);
// The small icon buttons under a list (New, Delete, Edit), drawn at size: a button face with the icon's glyph.
QPixmap listIcon(ListIcon icon, QSize size, ButtonState state);
// A 24x24 check box of a list row: empty, empty in the selected row, ticked.
QPixmap checkPicture(CheckPicture kind);
// A 16x16 picture of a backup copy's kind.
QPixmap copyPicture(CopyPicture kind);
// The program's icon, drawn for 16 to 256 pixels.
QIcon appIcon();
const Palette& palette();
// The height of a backdrop's title band, whose line is its last row (0: the backdrop has none).
int titleBandHeight(Background kind, QSize size);
// The one font family of the skins.
QFont uiFont(int pixelSize, bool bold = false);

// Draws and caches the pictures behind the functions above. Pixmaps live on the GUI thread only.
class SkinPainter {
public:
    static SkinPainter& instance();

    QPixmap background(Background kind, QSize size);
    QPixmap tile(Tile t, bool hover);
    QPixmap button(QSize size, ButtonState state);
    QPixmap windowButton(bool isExit, bool hover);
    QPixmap listIcon(ListIcon icon, QSize size, ButtonState state);
    QPixmap checkPicture(CheckPicture kind);
    QPixmap copyPicture(CopyPicture kind);
    QIcon appIcon();
    // One square picture of the icon, for writers of icon files.
    QPixmap iconPixmap(int side);
    // The sides, in pixels, that the icon is drawn for.
    static QList<int> iconSides();
    // One square picture of a folder tree's node, for writers of icon files.
    QPixmap treePicture(TreePicture kind, int side);
    // The sides, in pixels, that the tree pictures are drawn for.
    static QList<int> treePictureSides();

private:
    SkinPainter() = default;
    QPixmap cached(const QString& key, QSize size, const std::function<void(QPainter&)>& draw);

    std::map<QString, QPixmap> m_cache;
    QIcon m_icon;
};

} // namespace qk::skin
