/*
 * Paints each picture into a new transparent pixmap of the requested size, reading the skin's
 * palette at the moment of the call. Nothing is cached, so a caller has to ask again after the
 * palette changes. Shapes are mostly fractions of the picture's size, while line widths, margins
 * and corner radii are fixed pixels. The tiles and buttons paint a framed panel and then a symbol
 * over it; the computer and drive pictures pass their drawing to a shared helper that prepares the
 * painter.
 */
#include "bookmarks/BookmarkPictures.h"

#include "app/skin/SkinPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace qk::bookmarkPictures {

namespace {

// A new QPixmap has undefined pixels; the fill is what makes the unpainted parts see-through.
QPixmap canvas(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An outlined object on a transparent picture: draw gets the painter, set to the text-coloured outline over the
// panel colour, and the picture's width and height.
QPixmap outlined(QSize size, const std::function<void(QPainter&, qreal, qreal)>& draw) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(skin::palette().text, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(skin::palette().panel);
    draw(p, size.width(), size.height());
    return pixmap;
}

// Round ends let separately drawn lines, such as the three of the arrow, meet without a notch.
QPen pen(const QColor& colour, qreal width) {
    QPen p(colour, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Each browser is told apart by its colour alone: a globe with a bookmark ribbon across it.
QColor browserColour(Browser browser) {
    switch (browser) {
    case Browser::InternetExplorer:
        return QColor(0x4a, 0x9d, 0xe8);
    case Browser::Firefox:
        return QColor(0xf0, 0x8a, 0x3c);
    case Browser::Chrome:
        return QColor(0x5c, 0xc2, 0x6b);
    }
    // Reached only by a value outside the enum. Without a default label, the compiler can warn
    // when a new browser has no case.
    return skin::palette().accent;
}

} // namespace

// Painted back to front: panel, globe, ribbon, then the veil of a disabled tile. Each layer covers
// the one before, so the order matters.
QPixmap browserTile(Browser browser, TileLook look, QSize size) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const skin::Palette& palette = skin::palette();
    // Half of a 3-pixel outline falls outside its path, so the inset keeps the border from being
    // cut off at the picture's edge.
    const QRectF frame = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(3, 3, -3, -3);
    QColor colour = browserColour(browser);
    if (look == TileLook::Disabled)
        colour = palette.mutedText.darker(160);
    p.setPen(look == TileLook::On ? pen(palette.accent, 3) : pen(palette.panel.lighter(140), 1.5));
    p.setBrush(look == TileLook::On ? palette.panel.lighter(130) : palette.panel);
    p.drawRoundedRect(frame, 12, 12);

    const QPointF centre = frame.center();
    // The radius follows the width alone. A 100 x 80 tile has a 94 x 74 frame and r = 28.2; the
    // ribbon then starts 32.4 above the centre, inside the 37 available.
    const qreal r = frame.width() * 0.3;
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(colour, 3));
    p.drawEllipse(centre, r, r);
    p.setPen(pen(colour, 1.8));
    p.drawEllipse(centre, r * 0.45, r);
    p.drawLine(QPointF(centre.x() - r, centre.y()), QPointF(centre.x() + r, centre.y()));
    // The ribbon.
    QPainterPath ribbon;
    // The ribbon spans 0.35r to 0.9r right of the centre, so it stays within the globe's width
    // while its top rises above it.
    const QPointF top(centre.x() + r * 0.35, centre.y() - r * 1.15);
    ribbon.moveTo(top);
    ribbon.lineTo(top.x() + r * 0.55, top.y());
    ribbon.lineTo(top.x() + r * 0.55, top.y() + r * 1.1);
    // The middle of the lower edge, half of 0.55r across, is 0.25r higher than the corners and
    // forms the notch.
    ribbon.lineTo(top.x() + r * 0.275, top.y() + r * 0.85);
    ribbon.lineTo(top.x(), top.y() + r * 1.1);
    ribbon.closeSubpath();
    // An outline in the background colour separates the ribbon from the globe's lines beneath it.
    p.setPen(pen(palette.background, 1.5));
    p.setBrush(look == TileLook::Disabled ? colour : palette.accent);
    p.drawPath(ribbon);
    if (look == TileLook::Disabled) {
        // No pen, so the veil darkens the tile without adding another border.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawRoundedRect(frame, 12, 12);
    }
    return pixmap;
}

QPixmap directionButton(bool toDrive, DirectionLook look, QSize size) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const skin::Palette& palette = skin::palette();
    const QRectF frame = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 2, -2, -2);
    // Over and Chosen share the accent arrow; the thick accent border marks only Chosen and the
    // lighter panel only Over.
    const QColor line = look == DirectionLook::Normal ? palette.mutedText : palette.accent;
    p.setPen(pen(look == DirectionLook::Chosen ? palette.accent : palette.panel.lighter(150),
                 look == DirectionLook::Chosen ? 3 : 1.5));
    p.setBrush(look == DirectionLook::Over ? palette.panel.lighter(125) : palette.panel);
    p.drawRoundedRect(frame, 10, 10);
    // An arrow across the button, pointing right for computer-to-drive and left for the way back.
    const qreal y = frame.center().y();
    const qreal left = frame.left() + frame.width() * 0.2;
    const qreal right = frame.right() - frame.width() * 0.2;
    // Used both along and across the arrow, so its head opens at 45 degrees on each side.
    const qreal head = frame.height() * 0.22;
    p.setPen(pen(line, 4));
    p.drawLine(QPointF(left, y), QPointF(right, y));
    // Only the head changes sides. On a 120 x 40 button the line runs from 25.2 to 94.8; the tip
    // is at 94.8 towards the drive and at 25.2 for the way back.
    const qreal tip = toDrive ? right : left;
    const qreal back = toDrive ? tip - head : tip + head;
    p.drawLine(QPointF(tip, y), QPointF(back, y - head));
    p.drawLine(QPointF(tip, y), QPointF(back, y + head));
    return pixmap;
}

QPixmap computer(QSize size) {
    return outlined(size, [](QPainter& p, qreal w, qreal h) {
        p.drawRoundedRect(QRectF(w * 0.1, h * 0.12, w * 0.8, h * 0.55), 6, 6);
        // Starts at 0.67h, where the screen ends (0.12h + 0.55h); the two must be changed
        // together.
        p.drawLine(QPointF(w * 0.5, h * 0.67), QPointF(w * 0.5, h * 0.8));
        p.drawLine(QPointF(w * 0.3, h * 0.82), QPointF(w * 0.7, h * 0.82));
    });
}

QPixmap drive(QSize size) {
    return outlined(size, [](QPainter& p, qreal w, qreal h) {
        p.drawRoundedRect(QRectF(w * 0.3, h * 0.3, w * 0.4, h * 0.6), 6, 6);
        // The plug ends at 0.12h + 0.18h = 0.3h, exactly where the body begins.
        p.drawRect(QRectF(w * 0.38, h * 0.12, w * 0.24, h * 0.18));
        // Changed after the body and plug are drawn, so only the two contacts get the accent
        // colour.
        p.setPen(pen(skin::palette().accent, 3));
        p.drawLine(QPointF(w * 0.44, h * 0.18), QPointF(w * 0.44, h * 0.22));
        p.drawLine(QPointF(w * 0.56, h * 0.18), QPointF(w * 0.56, h * 0.22));
    });
}

} // namespace qk::bookmarkPictures
