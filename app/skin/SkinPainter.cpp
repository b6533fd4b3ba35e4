/*
 * Draws the skin's pictures from QPainter shapes and gradients, so no image file is read here. The
 * free functions at the end forward to a single SkinPainter, whose methods turn their arguments
 * into a text key and ask the cache for it. On a miss, render makes a transparent pixmap and one
 * of the paint functions above fills it; later requests with that key get the stored pixmap. Glyph
 * code works on a 48-unit square scaled to the target, while backgrounds and faces work in pixels.
 * The cache and the application icon are shared state without a lock, and QPixmap needs a running
 * QGuiApplication. Lock slides bypass the cache.
 */
#include "app/skin/SkinPainter.h"

#include "app/skin/LockSlides.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>

namespace qk::skin {

namespace {

// Glyphs are designed on a square of this many units and scaled to their picture.
constexpr qreal kGlyphUnits = 48.0;
// Used both to paint the band and to answer titleBandHeight, so the picture and the titles placed
// on it agree.
constexpr int kTitleBandHeight = 40;
// Side in pixels of the large badge, and also the width below which a tile counts as small.
constexpr int kBadgeSide = 80;
// appIcon renders one picture for each of these sides, and iconSides hands the same list to
// callers.
const QList<int> kIconSides = {16, 24, 32, 48, 64, 128, 256};

// Filled by position, so the order here must follow the order of the fields in Palette.
const Palette kPalette{
    QColor(0x0f, 0x18, 0x24), // background
    QColor(0x1a, 0x27, 0x38), // panel
    QColor(0xe4, 0xeb, 0xf3), // text
    QColor(0x8e, 0x9b, 0xb0), // mutedText
    QColor(0x34, 0xc6, 0xa3), // accent
    QColor(0x7e, 0xe0, 0xc6), // accentText
    QColor(0xe0, 0x56, 0x4c), // danger
};

// The colour is taken by value, so passing a palette entry leaves the palette unchanged.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QColor blend(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Low alphas of white lighten whatever is already painted, so panels and edges follow the gradient
// beneath them instead of covering it.
QColor white(int alpha) {
    return QColor(255, 255, 255, alpha);
}

// ---- line style ------------------------------------------------------------------------------------------------

// The pens of one glyph: the outline of the object and its details (arrows, slots, keyholes).
struct Ink {
    QColor primary;
    QColor secondary;
    // The painter's scale also scales the pen, so tileInk divides the wanted pixel width by that
    // scale.
    qreal width; // in glyph units
};

// Arrow heads are separate subpaths that only touch at the tip. Round caps make them meet there
// without a notch.
QPen linePen(const QColor& colour, qreal width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Sets both pen and brush, so what an earlier call left behind does not matter. Afterwards the
// brush is off, and a caller that wants a filled shape must set it again.
void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width) {
    p.setPen(linePen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Leaves the painter without a pen, so a caller that goes on to draw outlines has to set its pen
// again.
void dot(QPainter& p, QPointF centre, qreal radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
}

// Clears the space around a shape that lies in front, so overlapping line drawings stay legible.
void knockOut(QPainter& p, const QPainterPath& shape, const Ink& ink) {
    // The clear mode would erase everything drawn later if it leaked out, hence the save and
    // restore around it.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // In clear mode the colour has no effect, only the covered area counts. A pen of 2.8 widths
    // reaches 1.4 widths out from the path; the later stroke covers 0.5 of that, which leaves a
    // gap of 0.9 widths.
    p.setPen(linePen(Qt::black, ink.width * 2.8));
    // The brush clears the inside as well, so lines behind the shape do not show through it. An
    // open path such as a shackle is filled as if it were closed.
    p.setBrush(Qt::black);
    p.drawPath(shape);
    p.restore();
}

// Turns the reversed unit direction by 40 degrees to either side to get the two wings. For an
// arrow pointing straight up, back is (0, 1), and with length 7 one wing ends about (-4.5, 5.4)
// from the tip. The direction may have any length except zero, since it is divided by it.
void addArrowHead(QPainterPath& path, QPointF tip, QPointF direction, qreal length) {
    const qreal norm = std::hypot(direction.x(), direction.y());
    const QPointF back(-direction.x() / norm, -direction.y() / norm);
    for (const qreal degrees : {40.0, -40.0}) {
        const qreal a = qDegreesToRadians(degrees);
        const QPointF wing(back.x() * std::cos(a) - back.y() * std::sin(a),
                           back.x() * std::sin(a) + back.y() * std::cos(a));
        // Each wing starts again at the tip, so the path's current position ends on a wing.
        // Anything that continues the shaft must be added before the head.
        path.moveTo(tip);
        path.lineTo(tip + wing * length);
    }
}

// The two points must differ, because their difference gives the head its direction.
QPainterPath lineArrow(QPointF from, QPointF to, qreal head) {
    QPainterPath path(from);
    path.lineTo(to);
    addArrowHead(path, to, to - from, head);
    return path;
}

// An arc in Qt's degrees (counter-clockwise from three o'clock) that ends in an arrow head.
QPainterPath arcArrow(QPointF centre, qreal radius, qreal startDegrees, qreal spanDegrees, qreal head) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Without this move, arcTo would first draw a line from the path's origin to the start of the
    // arc.
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, spanDegrees);
    // With y growing downwards, a point at angle a lies at (cos a, -sin a), so the
    // counter-clockwise tangent is (-sin a, -cos a). A negative span runs clockwise and flips it.
    // For a start of -50 and a span of 240 the arc ends at 190 degrees, on the left, and the
    // tangent (0.17, 0.98) points down.
    const qreal end = qDegreesToRadians(startDegrees + spanDegrees);
    const qreal sense = spanDegrees >= 0 ? 1.0 : -1.0;
    addArrowHead(path, path.currentPosition(), QPointF(-std::sin(end), -std::cos(end)) * sense, head);
    return path;
}

// ---- glyph parts -------------------------------------------------------------------------------------------------

void drawDrive(QPainter& p, const QRectF& r, const Ink& ink) {
    QPainterPath body;
    body.addRoundedRect(r, 3.5, 3.5);
    stroke(p, body, ink.primary, ink.width);
    const qreal y = r.center().y();
    // The slot runs from 5.5 units inside the left edge to 45% of the width. On the 34-unit drive
    // at x = 7 that is from 12.5 to 22.3, well short of the dot at 35.
    QPainterPath slot(QPointF(r.left() + 5.5, y));
    slot.lineTo(r.left() + r.width() * 0.45, y);
    stroke(p, slot, ink.secondary, ink.width);
    dot(p, QPointF(r.right() - 6, y), ink.width * 0.8, ink.secondary);
}

// Two subpaths: the closed page with its top right corner cut off, then the open two-line fold
// drawn into that cut. Both share the points on the diagonal, so fold must be smaller than either
// side of r.
QPainterPath fileOutline(const QRectF& r, qreal fold) {
    QPainterPath path(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    path.moveTo(r.right() - fold, r.top());
    path.lineTo(r.right() - fold, r.top() + fold);
    path.lineTo(r.right(), r.top() + fold);
    return path;
}

QPainterPath folderOutline(const QRectF& r) {
    // The tab takes 40% of the width, but the slope beside it is a fixed 3.5 in the painter's
    // units and does not shrink with the rectangle. For a folder 19 wide at x = 3 the tab ends at
    // 10.6 and the slope at 14.1.
    const qreal tab = r.width() * 0.4;
    const qreal step = 3.5;
    QPainterPath path(r.bottomLeft());
    path.lineTo(r.topLeft());
    path.lineTo(r.left() + tab, r.top());
    path.lineTo(r.left() + tab + step, r.top() + step);
    path.lineTo(r.right(), r.top() + step);
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

// Body and shackle are kept apart so that drawPadlock can clear the space for both before it
// strokes either.
struct Padlock {
    QPainterPath body;
    QPainterPath shackle;
};

// Computes the shackle from the body, which must be wider than 8 units for the bow to have a
// radius. For a body at (21, 28) of 21 by 15 the legs stand at x = 25 and 38 and the radius is
// 6.5. Closed, the bow's top is at 18 and both legs reach the body at 28. Open, the top is at 14
// and the left leg ends at 22.5, 5.5 units above the body.
Padlock padlock(const QRectF& body, bool open) {
    Padlock lock;
    lock.body.addRoundedRect(body, 3, 3);
    const qreal left = body.left() + 4;
    const qreal right = body.right() - 4;
    const qreal radius = (right - left) / 2;
    const qreal top = body.top() - (open ? 14 : 10);
    const QRectF bow(left, top, 2 * radius, 2 * radius);
    // An open lock keeps one leg in the body and lifts the other clear of it.
    lock.shackle.moveTo(right, body.top());
    lock.shackle.lineTo(right, top + radius);
    // The right leg ends exactly at the bow's three o'clock point, so the arc continues it without
    // a joining line and runs over the top to the left side.
    lock.shackle.arcTo(bow, 0, 180);
    lock.shackle.lineTo(left, open ? top + radius + 2 : body.top());
    return lock;
}

void drawPadlock(QPainter& p, const QRectF& body, bool open, const Ink& ink) {
    const Padlock lock = padlock(body, open);
    // Both clearings come before both strokes. Clearing around the shackle after the body was
    // stroked would erase the body's top edge where the legs meet it. The erasing also means the
    // padlock must be drawn after whatever lies behind it.
    knockOut(p, lock.body, ink);
    knockOut(p, lock.shackle, ink);
    stroke(p, lock.body, ink.primary, ink.width);
    stroke(p, lock.shackle, ink.primary, ink.width);
    const QPointF hole(body.center().x(), body.center().y() - 1);
    dot(p, hole, ink.width * 0.85, ink.secondary);
    QPainterPath stem(hole);
    stem.lineTo(hole.x(), hole.y() + 3.5);
    stroke(p, stem, ink.secondary, ink.width * 0.9);
}

QPainterPath starOutline(QPointF centre, qreal outer, qreal inner) {
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, starting at -90, which is straight up because y grows
        // downwards. Even corners take the outer radius and odd ones the inner, so i = 0 is a
        // point of the star and i = 1, at -54 degrees, a notch.
        const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
        const qreal r = i % 2 ? inner : outer;
        points << centre + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    QPainterPath path;
    path.addPolygon(points);
    // addPolygon leaves its subpath open, so the last edge back to the top point has to be closed
    // here.
    path.closeSubpath();
    return path;
}

// Unites three circles and a bar into one outline; stroked separately, their overlapping edges
// would show inside the cloud. The bar spans x from 7.5 to 41.5 and ends at y = 30.5, exactly
// where the outer two circles have their outer and lowest points, so the foot is flat.
QPainterPath cloudOutline() {
    QPainterPath left, crown, right, base;
    left.addEllipse(QPointF(15, 23), 7.5, 7.5);
    crown.addEllipse(QPointF(25, 17), 10.5, 10.5);
    right.addEllipse(QPointF(34.5, 23.5), 7, 7);
    base.addRoundedRect(QRectF(7.5, 19, 34, 11.5), 5.75, 5.75);
    return left.united(crown).united(right).united(base).simplified();
}

QPainterPath gearOutline() {
    QPainterPath gear;
    gear.addEllipse(QPointF(24, 24), 13, 13);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // The tooth is defined around the origin, pointing up from y = -10 to -19. The wheel has
        // radius 13, so each tooth overlaps it by 3 units and the union joins them without a gap.
        tooth.addRoundedRect(QRectF(-3.8, -19, 7.6, 9), 1.6, 1.6);
        QTransform turn;
        // In a QTransform the operation added last acts on the points first. The tooth therefore
        // turns about the origin and is then moved to the wheel's centre; in the other order the
        // centre itself would swing around the origin.
        turn.translate(24, 24);
        turn.rotate(i * 45.0);
        gear = gear.united(turn.map(tooth));
    }
    return gear.simplified();
}

// ---- glyphs ------------------------------------------------------------------------------------------------------

void glyphBackup(QPainter& p, const Ink& ink) {
    drawDrive(p, QRectF(7, 28, 34, 13), ink);
    // The arrow starts at y = 22, above the drive's top at 28, and leaves upwards.
    stroke(p, lineArrow(QPointF(24, 22), QPointF(24, 5), 7), ink.secondary, ink.width);
}

void glyphRestore(QPainter& p, const Ink& ink) {
    drawDrive(p, QRectF(7, 28, 34, 13), ink);
    // Starts at the lower right, runs counter-clockwise over the top and ends on the left with its
    // head pointing down towards the drive.
    stroke(p, arcArrow(QPointF(24, 13.5), 9, -50, 240, 6), ink.secondary, ink.width);
}

void glyphFileWithLock(QPainter& p, const Ink& ink, bool open) {
    const QRectF page(7, 3, 24, 36);
    stroke(p, fileOutline(page, 7), ink.primary, ink.width);
    QPainterPath lines;
    for (const qreal y : {14.0, 20.0, 26.0}) {
        lines.moveTo(12, y);
        lines.lineTo(25, y);
    }
    stroke(p, lines, ink.secondary, ink.width);
    // Drawn last because the padlock erases what it overlaps: the page's lower right corner and
    // the end of the text lines near it. The open flag changes only the shackle.
    drawPadlock(p, QRectF(21, 28, 21, 15), open, ink);
}

void glyphBookmark(QPainter& p, const Ink& ink) {
    QPainterPath ribbon(QPointF(18, 11));
    ribbon.lineTo(30, 11);
    ribbon.lineTo(30, 36);
    ribbon.lineTo(24, 30.5);
    ribbon.lineTo(18, 36);
    ribbon.closeSubpath();
    stroke(p, ribbon, ink.primary, ink.width);
    // The star is painted directly, since stroke would switch its fill off. The thin pen in the
    // same colour rounds its points.
    p.setPen(linePen(ink.secondary, ink.width * 0.5));
    p.setBrush(ink.secondary);
    p.drawPath(starOutline(QPointF(24, 20), 4.6, 2));
    // Two clockwise arcs of 110 degrees on one circle, from 55 to -55 on the right and from 235 to
    // 125 on the left. They leave equal gaps of 70 degrees at top and bottom, where the heads sit.
    stroke(p, arcArrow(QPointF(24, 24), 19.5, 55, -110, 5.5), ink.secondary, ink.width);
    stroke(p, arcArrow(QPointF(24, 24), 19.5, 235, -110, 5.5), ink.secondary, ink.width);
}

void glyphSync(QPainter& p, const Ink& ink) {
    stroke(p, folderOutline(QRectF(3, 17, 19, 14)), ink.primary, ink.width);
    stroke(p, folderOutline(QRectF(26, 17, 19, 14)), ink.primary, ink.width);
    // The upper arc runs from 160 to 20 degrees, left to right over the folders; the lower one
    // from -20 to -160, right to left beneath them. Together they read as one clockwise loop.
    stroke(p, arcArrow(QPointF(24, 17), 13, 160, -140, 5.5), ink.secondary, ink.width);
    stroke(p, arcArrow(QPointF(24, 31), 13, -20, -140, 5.5), ink.secondary, ink.width);
}

void glyphCloud(QPainter& p, const Ink& ink) {
    stroke(p, cloudOutline(), ink.primary, ink.width);
    const QPainterPath arrow = lineArrow(QPointF(24, 21), QPointF(24, 42), 6.5);
    // The arrow starts inside the cloud and crosses its lower edge at y = 30.5. Clearing first
    // opens a gap in that edge, so the shaft does not run into it.
    knockOut(p, arrow, ink);
    stroke(p, arrow, ink.secondary, ink.width);
}

void glyphSettings(QPainter& p, const Ink& ink) {
    stroke(p, gearOutline(), ink.primary, ink.width);
    QPainterPath hub;
    hub.addEllipse(QPointF(24, 24), 5.5, 5.5);
    stroke(p, hub, ink.secondary, ink.width);
}

void glyphHelp(QPainter& p, const Ink& ink) {
    QPainterPath ring;
    ring.addEllipse(QPointF(24, 24), 19, 19);
    stroke(p, ring, ink.primary, ink.width);
    const QRectF bow(18, 12, 12, 12);
    QPainterPath hook;
    hook.arcMoveTo(bow, 160);
    // Sweeps clockwise from the upper left over the top and down the right side to -70 degrees,
    // about (26, 23.6). The two lines then lead back to the middle and straight down towards the
    // dot.
    hook.arcTo(bow, 160, -230);
    hook.lineTo(24, 26.5);
    hook.lineTo(24, 28.5);
    stroke(p, hook, ink.secondary, ink.width);
    dot(p, QPointF(24, 35), ink.width * 0.75, ink.secondary);
}

void glyphLock(QPainter& p, const Ink& ink, bool open) {
    drawDrive(p, QRectF(4, 22, 31, 14), ink);
    // Follows the drive because the padlock clears the part of the drive that it covers.
    drawPadlock(p, QRectF(25, 25, 19, 16), open, ink);
}

// Lock and HddLock share one drawing; they differ in the size that tilePlace gives them. The
// switch has no default, so a compiler that checks enum switches can report a tile added without a
// glyph.
void drawGlyph(QPainter& p, Tile t, const Ink& ink) {
    switch (t) {
    case Tile::Backup:
        return glyphBackup(p, ink);
    case Tile::Restore:
        return glyphRestore(p, ink);
    case Tile::Crypto:
        return glyphFileWithLock(p, ink, false);
    case Tile::Decrypt:
        return glyphFileWithLock(p, ink, true);
    case Tile::Bookmark:
        return glyphBookmark(p, ink);
    case Tile::Sync:
        return glyphSync(p, ink);
    case Tile::Cloud:
        return glyphCloud(p, ink);
    case Tile::Settings:
        return glyphSettings(p, ink);
    case Tile::Help:
        return glyphHelp(p, ink);
    case Tile::Lock:
    case Tile::HddLock:
        return glyphLock(p, ink, false);
    case Tile::Unlock:
        return glyphLock(p, ink, true);
    }
}

// ---- tiles -------------------------------------------------------------------------------------------------------

// Where a picture sits on the main window. The badges of one row share a centre line there, however differently
// the pictures themselves are cut; the lock tile lives on other windows and is simply centred.
struct TilePlace {
    // In window coordinates. Its size is also the size of the tile's picture.
    QRect onWindow;
    // In window coordinates too; badgeCentre converts it to the picture's own.
    int rowCentreY;
};

// The pictures in a row begin at different heights, and the shared centre line evens that out.
// Backup starts at 168 and Decrypt at 152, so their badges are centred 51 and 67 pixels down in
// their pictures, both at 219 on the window.
TilePlace tilePlace(Tile t) {
    switch (t) {
    case Tile::Backup:
        return {QRect(310, 168, 100, 105), 219};
    case Tile::Restore:
        return {QRect(430, 169, 105, 100), 219};
    case Tile::Crypto:
        return {QRect(560, 170, 100, 105), 219};
    case Tile::Decrypt:
        return {QRect(683, 152, 100, 117), 219};
    case Tile::Bookmark:
        return {QRect(375, 327, 100, 105), 379};
    case Tile::Sync:
        return {QRect(502, 327, 100, 105), 379};
    case Tile::Cloud:
        return {QRect(627, 327, 100, 105), 379};
    case Tile::Settings:
        return {QRect(62, 438, 30, 30), 453};
    case Tile::Help:
        return {QRect(98, 438, 30, 30), 453};
    case Tile::HddLock:
        return {QRect(134, 438, 30, 30), 453};
    case Tile::Lock:
    case Tile::Unlock:
        break;
    }
    // Lock and Unlock have no place on the main window, so the rectangle starts at the origin and
    // only its size matters.
    return {QRect(0, 0, 100, 105), 52};
}

QPointF badgeCentre(const TilePlace& place) {
    // The width is halved as an integer, which keeps the badge on whole pixels: the 105-wide
    // Restore picture is centred at 52, not 52.5.
    return QPointF(place.onWindow.width() / 2, place.rowCentreY - place.onWindow.top());
}

bool isSmallTile(const TilePlace& place) {
    return place.onWindow.width() < kBadgeSide;
}

void paintBadge(QPainter& p, QPointF centre, bool hover) {
    const QRectF box(centre.x() - kBadgeSide / 2.0, centre.y() - kBadgeSide / 2.0, kBadgeSide, kBadgeSide);
    const QColor accent = kPalette.accent;
    if (hover) {
        // The glow has a radius of 40 + 9 = 49, which just fits the half width of 50 of a
        // 100-pixel picture. It keeps its full strength to 70% of the radius and fades to nothing
        // at the rim, so no edge shows.
        QRadialGradient glow(centre, kBadgeSide / 2.0 + 9);
        glow.setColorAt(0.7, withAlpha(accent, 70));
        glow.setColorAt(1.0, withAlpha(accent, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, kBadgeSide / 2.0 + 9, kBadgeSide / 2.0 + 9);
    }
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    // Under the mouse the fill is opaque and hides the glow beneath it, leaving only its rim
    // visible. At rest it is a faint white through which the window's background shows.
    fill.setColorAt(0, hover ? withAlpha(blend(kPalette.panel, accent, 0.35), 255) : white(20));
    fill.setColorAt(1, hover ? withAlpha(blend(kPalette.background, accent, 0.18), 255) : white(8));
    p.setBrush(fill);
    p.setPen(hover ? QPen(accent, 1.5) : QPen(white(34), 1));
    // Moving the edges in by half a pixel puts the one-pixel border on pixel centres. On whole
    // coordinates antialiasing would spread it over two rows.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    // A hairline of light along the top edge gives the badge a little depth.
    p.setPen(QPen(white(hover ? 60 : 26), 1));
    p.drawLine(QPointF(box.left() + 18, box.top() + 1.5), QPointF(box.right() - 18, box.top() + 1.5));
}

void paintSmallBadge(QPainter& p, QPointF centre, bool hover) {
    // At rest a small tile is just its glyph; the disc marks the hover. Radius 14.2 plus half the
    // pen makes 14.7, inside the 15 available in a 30-pixel picture.
    if (!hover)
        return;
    p.setPen(QPen(withAlpha(kPalette.accent, 150), 1));
    p.setBrush(withAlpha(kPalette.accent, 45));
    p.drawEllipse(centre, 14.2, 14.2);
}

Ink tileInk(bool hover, qreal pixelsPerUnit, qreal penPixels) {
    // Cancels the painter's scale. A large tile draws 48 units on 50 pixels, so 2.4 pixels become
    // about 2.3 units; a small one draws them on 21 pixels, so 1.7 pixels become about 3.9 units.
    const qreal width = penPixels / pixelsPerUnit;
    if (hover)
        return {QColor(0xf6, 0xfa, 0xfc), kPalette.accentText, width};
    return {QColor(0xc6, 0xd1, 0xdd), QColor(0x7f, 0x93, 0xaa), width};
}

// Paints the badge straight onto the picture, then lays the glyph over it, both around the same
// centre.
void paintTilePicture(QPainter& p, Tile t, bool hover) {
    const TilePlace place = tilePlace(t);
    const QPointF centre = badgeCentre(place);
    const bool small = isSmallTile(place);
    if (small)
        paintSmallBadge(p, centre, hover);
    else
        paintBadge(p, centre, hover);

    const qreal glyphPixels = small ? 21 : 50;
    const qreal pixelsPerUnit = glyphPixels / kGlyphUnits;
    // The glyph goes through a layer of its own, so cutting gaps between its shapes never cuts into the badge.
    QImage layer(place.onWindow.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be made transparent before anything is drawn
    // on it.
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    // Moves the glyph's corner into place in pixels before scaling to units. With a centre of (50,
    // 51) the 50-pixel glyph starts at (25, 26).
    lp.translate(centre - QPointF(glyphPixels / 2, glyphPixels / 2));
    lp.scale(pixelsPerUnit, pixelsPerUnit);
    drawGlyph(lp, t, tileInk(hover, pixelsPerUnit, small ? 1.7 : 2.4));
    // Painting on the layer has to be finished before the layer itself is drawn onto the badge.
    lp.end();
    p.drawImage(0, 0, layer);
}

// ---- backgrounds -------------------------------------------------------------------------------------------------

void paintBase(QPainter& p, QSize size) {
    // Opaque over the whole size, so it has to be the first layer; the translucent ones rely on it
    // being there.
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, QColor(0x13, 0x20, 0x31));
    fill.setColorAt(1, QColor(0x0b, 0x12, 0x1b));
    p.fillRect(QRect(QPoint(0, 0), size), fill);
}

void paintGlow(QPainter& p, QPointF centre, qreal radius, const QColor& colour) {
    QRadialGradient glow(centre, radius);
    // The alpha of the given colour is the strength at the centre. It falls to zero at the radius,
    // so the circle has no visible border.
    glow.setColorAt(0, colour);
    glow.setColorAt(1, withAlpha(colour, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
}

void paintTitleBand(QPainter& p, int width, int height) {
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor(0x0b, 0x13, 0x1d));
    fill.setColorAt(1, QColor(0x10, 0x1b, 0x29));
    p.fillRect(QRect(0, 0, width, height), fill);
    QLinearGradient line(0, 0, width, 0);
    line.setColorAt(0, withAlpha(kPalette.accent, 200));
    line.setColorAt(0.35, withAlpha(kPalette.accent, 60));
    line.setColorAt(1, withAlpha(kPalette.accent, 10));
    // The accent line takes the band's last pixel row, row 39 of a 40-pixel band, and fades from
    // left to right.
    p.fillRect(QRectF(0, height - 1, width, 1), line);
}

void paintPanel(QPainter& p, const QRectF& r, qreal radius) {
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, white(9));
    fill.setColorAt(1, white(4));
    p.setBrush(fill);
    p.setPen(QPen(white(24), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void paintHairline(QPainter& p, qreal y, qreal left, qreal right) {
    // A filled rectangle one pixel high stays crisp at whole y values, where an antialiased line
    // would blur over two rows.
    p.fillRect(QRectF(left, y, right - left, 1), white(22));
}

// Called last by the background painters, so that the frame lies on top of title bands and panels.
// The half-pixel offset keeps it inside the outermost pixel ring.
void paintWindowEdge(QPainter& p, QSize size) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(white(30), 1));
    p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
}

// The product's emblem, a drive inside a turning arrow.
void paintEmblem(QPainter& p, const QRectF& box, const QColor& ring, const QColor& drive, qreal units) {
    // Maps the 48-unit square onto the box, and the restore undoes that for the caller. The units
    // argument is the ring's pen width inside that square, so the line weight grows with the box.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / kGlyphUnits, box.height() / kGlyphUnits);
    const QRectF circle(9, 9, 30, 30);
    QPainterPath arc;
    arc.arcMoveTo(circle, 75);
    // A sweep of 285 degrees from 75 ends at 360, which is three o'clock. The quarter left open at
    // the top right makes room for the arrow head.
    arc.arcTo(circle, 75, 285);
    stroke(p, arc, ring, units);
    // A filled head reads better than stroked wings at the heavy weight of the emblem.
    const qreal end = qDegreesToRadians(360.0);
    // At 360 degrees the counter-clockwise tangent is (0, -1), so the head points up. With units =
    // 3.2 the arc ends at (39, 24), the tip lies at y = 19.8 and the base at 25.9, so the head
    // covers the arc's round end.
    const QPointF tip = arc.currentPosition() + QPointF(-std::sin(end), -std::cos(end)) * units * 1.3;
    const QPointF across(std::cos(end), -std::sin(end));
    const QPointF back = QPointF(std::sin(end), std::cos(end)) * units * 1.9;
    QPolygonF head{tip, tip + back + across * units * 1.35, tip + back - across * units * 1.35};
    // The thin pen rounds the corners of the filled head.
    p.setPen(linePen(ring, units * 0.5));
    p.setBrush(ring);
    p.drawPolygon(head);
    QPainterPath body;
    body.addRoundedRect(QRectF(15.5, 19.5, 17, 9), 2.5, 2.5);
    stroke(p, body, drive, units * 0.75);
    dot(p, QPointF(28, 24), units * 0.42, ring);
    p.restore();
}

void paintMain(QPainter& p, QSize size) {
    // Layers go from back to front. The emblem starts 230 pixels from the right edge and 200 from
    // the bottom but is 320 wide and high, so the window cuts it off on both sides.
    paintBase(p, size);
    paintGlow(p, QPointF(560, 290), 360, QColor(0x1f, 0x3b, 0x58, 70));
    // The emblem, large and faint, marks the corner of the main window.
    paintEmblem(p, QRectF(size.width() - 230, size.height() - 200, 320, 320), white(7), white(5), 3.2);
    paintTitleBand(p, size.width(), kTitleBandHeight);
    // The latest-task panel; its title sits above the hairline, the settings and help icons near its foot.
    const QRectF details(30, 118, 261, 392);
    // The panel has fixed coordinates that do not follow the size argument, and captions or icons
    // laid over it depend on them.
    paintPanel(p, details, 12);
    paintHairline(p, details.top() + 38, details.left() + 12, details.right() - 12);
    // Separates the foot of the panel, where tilePlace puts the small icons at y = 438. Moving one
    // means moving the other.
    paintHairline(p, 425, details.left() + 12, details.right() - 12);
    paintWindowEdge(p, size);
}

void paintFeature(QPainter& p, QSize size) {
    paintBase(p, size);
    paintGlow(p, QPointF(size.width() * 0.6, size.height() * 0.45), 380, QColor(0x1f, 0x3b, 0x58, 60));
    paintTitleBand(p, size.width(), kTitleBandHeight);
    // Leaves 16 pixels on each side and below the band. In an 800 by 533 window the panel covers y
    // from 56 to 517.
    paintPanel(p, QRectF(16, kTitleBandHeight + 16, size.width() - 32, size.height() - kTitleBandHeight - 32), 12);
    paintWindowEdge(p, size);
}

void paintDialog(QPainter& p, QSize size) {
    paintBase(p, size);
    // Asks the same function that tells callers the band's height, so a dialog too low for a band
    // gets neither a band nor space for one.
    if (const int band = titleBandHeight(Background::Dialog, size))
        paintTitleBand(p, size.width(), band);
    paintWindowEdge(p, size);
}

void paintEula(QPainter& p, QSize size) {
    paintBase(p, size);
    paintTitleBand(p, size.width(), kTitleBandHeight);
    const QRectF text(38, 120, 723, 299);
    // The panel reaches 10 pixels beyond the text area on each side; the opaque fill after it
    // gives the text an even ground without the gradient.
    paintPanel(p, text.adjusted(-10, -10, 10, 10), 12);
    p.fillRect(text, kPalette.panel);
    p.setPen(QPen(white(34), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel outwards puts the frame on the pixels just outside the text area, so none of
    // the area itself is lost.
    p.drawRect(text.adjusted(-0.5, -0.5, 0.5, 0.5));
    paintHairline(p, 445, text.left(), text.right());
    paintWindowEdge(p, size);
}

void paintSmall(QPainter& p, QSize size) {
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, QColor(0x1e, 0x2d, 0x41));
    fill.setColorAt(1, QColor(0x16, 0x22, 0x32));
    p.fillRect(QRect(QPoint(0, 0), size), fill);
    // A stripe of 3 pixels stands in for the title band; titleBandHeight gives 0 for this kind.
    p.fillRect(QRectF(0, 0, size.width(), 3), kPalette.accent);
    paintWindowEdge(p, size);
}

void paintBackground(QPainter& p, Background kind, QSize size) {
    switch (kind) {
    case Background::Main:
        return paintMain(p, size);
    case Background::Feature:
        return paintFeature(p, size);
    case Background::Dialog:
        return paintDialog(p, size);
    case Background::Eula:
        return paintEula(p, size);
    case Background::Small:
        return paintSmall(p, size);
    }
}

// ---- buttons and icon --------------------------------------------------------------------------------------------

struct Face {
    QColor top;
    QColor bottom;
    QPen border;
    // Zero leaves the light out altogether.
    int highlight; // alpha of the light along the top edge
};

Face buttonFace(ButtonState state) {
    const QColor raisedTop(0x26, 0x38, 0x4e);
    const QColor raisedBottom(0x1b, 0x29, 0x3a);
    switch (state) {
    case ButtonState::Hover:
        return {blend(raisedTop, kPalette.accent, 0.3), blend(raisedBottom, kPalette.accent, 0.22),
                QPen(kPalette.accent, 1), 40};
    case ButtonState::Pressed:
        // The pressed face is lighter at the bottom than at the top, the reverse of the raised
        // one, which makes the button look sunk in. It also has no light along its edge.
        return {blend(kPalette.background, kPalette.accent, 0.38), blend(kPalette.background, kPalette.accent, 0.52),
                QPen(kPalette.accentText, 1), 0};
    case ButtonState::Normal:
        break;
    }
    // Reached by Normal, and by a value that none of the cases names.
    return {raisedTop, raisedBottom, QPen(white(40), 1), 28};
}

void paintButtonFace(QPainter& p, QSize size, ButtonState state) {
    const Face face = buttonFace(state);
    const QRectF box = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
    // Caps the corner at half the height for low buttons: one 10 pixels high has a box of 9 and
    // gets a radius of 4.5 instead of 7.
    const qreal radius = std::min(7.0, box.height() / 2);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, face.top);
    fill.setColorAt(1, face.bottom);
    p.setBrush(fill);
    p.setPen(face.border);
    p.drawRoundedRect(box, radius, radius);
    // The light runs only along the straight part between the corners. On a button too narrow to
    // have one, its ends would meet or cross.
    if (face.highlight > 0 && box.width() > 2 * radius) {
        p.setPen(QPen(white(face.highlight), 1));
        p.drawLine(QPointF(box.left() + radius, box.top() + 1.5), QPointF(box.right() - radius, box.top() + 1.5));
    }
}

void paintWindowButtonFace(QPainter& p, bool isExit, bool hover) {
    // At rest only the glyph is drawn and the picture stays transparent around it. The coordinates
    // here assume the 20 by 19 pixels that windowButton asks for.
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(isExit ? kPalette.danger : white(38));
        p.drawRoundedRect(QRectF(0, 0, 20, 19), 3, 3);
    }
    const QColor ink = hover ? QColor(Qt::white) : QColor(0xae, 0xb9, 0xc7);
    QPainterPath glyph;
    if (isExit) {
        glyph.moveTo(6.5, 6);
        glyph.lineTo(13.5, 13);
        glyph.moveTo(13.5, 6);
        glyph.lineTo(6.5, 13);
    } else {
        glyph.moveTo(6, 12.5);
        glyph.lineTo(14, 12.5);
    }
    stroke(p, glyph, ink, 1.6);
}

void paintListIcon(QPainter& p, ListIcon icon, QSize size, ButtonState state) {
    paintButtonFace(p, size, state);
    const QColor ink = state == ButtonState::Normal ? kPalette.text : QColor(Qt::white);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    // The glyph reaches 26% of the shorter side out from the centre, so a 30 by 20 button gets
    // arms of 5.2 pixels and wide buttons do not stretch it.
    const qreal r = std::min(size.width(), size.height()) * 0.26;
    QPainterPath glyph;
    switch (icon) {
    case ListIcon::New:
        glyph.moveTo(c.x() - r, c.y());
        glyph.lineTo(c.x() + r, c.y());
        glyph.moveTo(c.x(), c.y() - r);
        glyph.lineTo(c.x(), c.y() + r);
        break;
    case ListIcon::Delete:
        glyph.moveTo(c.x() - r, c.y());
        glyph.lineTo(c.x() + r, c.y());
        break;
    case ListIcon::Edit:
        // A pencil lying from the bottom left to the top right.
        glyph.moveTo(c.x() - r, c.y() + r);
        glyph.lineTo(c.x() - r * 0.55, c.y() + r * 0.15);
        glyph.lineTo(c.x() + r * 0.55, c.y() - r);
        glyph.lineTo(c.x() + r, c.y() - r * 0.55);
        glyph.lineTo(c.x() - r * 0.15, c.y() + r * 0.55);
        glyph.closeSubpath();
        break;
    }
    // The delete sign turns red only while hovered or pressed; at rest it looks like the others.
    stroke(p, glyph, icon == ListIcon::Delete && state != ButtonState::Normal ? kPalette.danger : ink, 1.8);
}

void paintCheckPicture(QPainter& p, CheckPicture kind) {
    // Centred in the 24-pixel picture that checkPicture requests. The half-pixel coordinates place
    // the outline on pixel centres.
    const QRectF box(5.5, 5.5, 13, 13);
    // Only Empty has the muted outline and only Checked the accent fill; another kind gets the
    // bright outline around the plain panel colour.
    p.setPen(QPen(kind == CheckPicture::Empty ? kPalette.mutedText : kPalette.text, 1.2));
    p.setBrush(kind == CheckPicture::Checked ? kPalette.accent : QColor(kPalette.panel));
    p.drawRoundedRect(box, 2.5, 2.5);
    if (kind == CheckPicture::Checked) {
        QPainterPath tick(QPointF(8.5, 12));
        tick.lineTo(11, 14.8);
        tick.lineTo(15.8, 8.8);
        stroke(p, tick, kPalette.background, 2);
    }
}

void paintIconPicture(QPainter& p, int side) {
    // Below 32 pixels the tile fills the whole picture and has no border, since a margin and a rim
    // would take space from the mark. At 256 the margin is 12.8 pixels and the border about 2.7
    // wide.
    const bool tiny = side < 32;
    const qreal margin = tiny ? 0 : side * 0.05;
    const QRectF box(margin, margin, side - 2 * margin, side - 2 * margin);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, QColor(0x22, 0x44, 0x66));
    fill.setColorAt(1, QColor(0x0c, 0x17, 0x24));
    p.setBrush(fill);
    p.setPen(tiny ? Qt::NoPen : QPen(withAlpha(kPalette.accent, 110), std::max(1.0, side / 96.0)));
    p.drawRoundedRect(box, box.width() * 0.22, box.width() * 0.22);
    // Small icons get heavier lines so the mark survives being shrunk.
    const qreal units = std::max(3.6, 1.6 * kGlyphUnits / box.width());
    paintEmblem(p, box, kPalette.accent, QColor(0xf2, 0xf6, 0xfa), units);
}

// The tree pictures: small line drawings in the skin's colours, heavy enough to read at 16 pixels.
void paintTreePicture(QPainter& p, TreePicture kind, int side) {
    // Coordinates are fractions of the side, so one drawing serves all sizes. The line is a
    // twelfth of the side, 2 pixels at 24, with a floor of 1.2 for very small ones.
    const qreal s = side;
    const qreal w = std::max(1.2, s / 12.0);
    const QColor line = QColor(0xf2, 0xf6, 0xfa);
    p.setPen(linePen(line, w));
    switch (kind) {
    case TreePicture::Computer: {
        p.setBrush(QColor(0x22, 0x44, 0x66));
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.12, s * 0.8, s * 0.56), s * 0.06, s * 0.06);
        p.setBrush(kPalette.accent);
        // The screen is filled without an outline, so the pen has to be set again for the stand
        // below.
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.36));
        p.setPen(linePen(line, w));
        p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.84));
        p.drawLine(QPointF(s * 0.28, s * 0.88), QPointF(s * 0.72, s * 0.88));
        break;
    }
    case TreePicture::Drives:
        for (int i = 0; i < 2; ++i) {
            // The disks start at 18% and 54% of the side and are 28% high, which leaves 8% between
            // them.
            const QRectF disk(s * 0.1, s * (0.18 + 0.36 * i), s * 0.8, s * 0.28);
            p.setBrush(QColor(0x22, 0x44, 0x66));
            p.drawRoundedRect(disk, s * 0.06, s * 0.06);
            dot(p, QPointF(disk.right() - s * 0.14, disk.center().y()), s * 0.05, kPalette.accent);
            // dot switched the pen off; without this the second disk would have no outline.
            p.setPen(linePen(line, w));
        }
        break;
    case TreePicture::Documents: {
        QPainterPath page;
        page.moveTo(s * 0.2, s * 0.08);
        page.lineTo(s * 0.6, s * 0.08);
        page.lineTo(s * 0.8, s * 0.28);
        page.lineTo(s * 0.8, s * 0.92);
        page.lineTo(s * 0.2, s * 0.92);
        page.closeSubpath();
        p.setBrush(QColor(0x22, 0x44, 0x66));
        p.drawPath(page);
        p.setPen(linePen(kPalette.accent, w));
        // Three text lines at 45%, 60% and 75% of the height, below the cut corner.
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(s * 0.32, s * (0.45 + 0.15 * i)), QPointF(s * 0.68, s * (0.45 + 0.15 * i)));
        break;
    }
    }
}

// The copy pictures share the tree pictures' colours; an archive is a box with a zip, its encrypted form adds a lock.
void paintCopyPicture(QPainter& p, CopyPicture kind) {
    const QColor line = QColor(0xf2, 0xf6, 0xfa);
    if (kind == CopyPicture::Plain) {
        p.setPen(linePen(line, 1.3));
        p.setBrush(QColor(0x22, 0x44, 0x66));
        // Coordinates here are pixels of the 16 by 16 picture that copyPicture requests.
        p.drawPath(folderOutline(QRectF(1.5, 3.5, 13, 10)));
        return;
    }
    const QRectF box(1.5, 2.5, 11, 12);
    p.setPen(linePen(line, 1.3));
    p.setBrush(QColor(0x22, 0x44, 0x66));
    p.drawRoundedRect(box, 1.5, 1.5);
    QPainterPath zip;
    // Rungs at y = 4, 6, 8, 10 and 12. The steps are whole numbers, which a floating-point counter
    // holds exactly, so the loop ends reliably before the box's lower edge at 14.5.
    for (qreal y = 4; y < 13; y += 2) {
        zip.moveTo(box.center().x() - 1.5, y);
        zip.lineTo(box.center().x() + 1.5, y);
    }
    stroke(p, zip, kPalette.accent, 1.1);
    if (kind == CopyPicture::Encrypted) {
        // A small lock in front of the box's corner.
        QPainterPath body;
        body.addRoundedRect(QRectF(8.5, 9.5, 6.5, 5.5), 1, 1);
        QPainterPath shackle(QPointF(9.8, 9.5));
        // The ellipse's left point is (9.8, 6.3 + 3.2), exactly where the path starts, so the arc
        // joins without an extra line. The negative span takes it clockwise over the top to the
        // body's other side.
        shackle.arcTo(QRectF(9.8, 6.3, 3.9, 6.4), 180, -180);
        // Only the width of this Ink is read. The picture holds nothing but this drawing, so
        // clearing can work on it directly without a layer.
        knockOut(p, body, Ink{line, line, 0.5});
        p.setPen(linePen(line, 1.0));
        p.setBrush(kPalette.accent);
        p.drawPath(body);
        stroke(p, shackle, line, 1.0);
    }
}

QPixmap render(QSize size, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(size);
    // A new pixmap has undefined contents. Starting transparent also lets rounded corners and
    // unpainted areas show the widget behind.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    draw(p);
    return pixmap;
}

// The lock screen's slides: the emblem on the dark base, each slide with its light in another place, so the show
// visibly moves on while nothing on it says what is behind.
void paintLockSlide(QPainter& p, int index, QSize size) {
    paintBase(p, size);
    const qreal w = size.width();
    const qreal h = size.height();
    const QPointF lights[] = {{w * 0.5, h * 0.45}, {w * 0.28, h * 0.62}, {w * 0.72, h * 0.38}};
    // The three positions repeat, so index may run on past the number of slides. It must not be
    // negative, because the remainder would then be negative too.
    const QPointF light = lights[index % 3];
    paintGlow(p, light, h * 0.55, withAlpha(kPalette.accent, 70));
    // The second glow mirrors the first through the centre: a light at 28% and 62% puts it at 72%
    // and 38%.
    paintGlow(p, QPointF(w - light.x(), h - light.y()), h * 0.35, withAlpha(QColor(0x22, 0x44, 0x66), 120));
    // Each third slide, beginning with index 0, shows a larger emblem, 36% of the height against
    // 26% on the others.
    const qreal side = h * (index % 3 == 0 ? 0.36 : 0.26);
    const QRectF box(light.x() - side / 2, light.y() - side / 2, side, side);
    paintEmblem(p, box, kPalette.accent, QColor(0xf2, 0xf6, 0xfa), 2.2);
    // The emblem restores the brush the glow left behind, which would fill the rings if it stayed
    // set.
    p.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 3; ++ring) {
        // The rings fade outwards with alphas of 14, 10 and 6, at 0.85, 1.2 and 1.55 times the
        // emblem's side.
        p.setPen(QPen(white(18 - ring * 4), 1.5));
        p.drawEllipse(light, side * (0.5 + ring * 0.35), side * (0.5 + ring * 0.35));
    }
}

} // namespace

// ---- the cache ---------------------------------------------------------------------------------------------------

SkinPainter& SkinPainter::instance() {
    // Built on the first call and then shared, so all callers use one cache.
    static SkinPainter painter;
    return painter;
}

// The key must hold everything the drawing depends on: on a hit neither size nor draw is looked
// at, and an argument missing from the key would return another variant's picture. Entries are
// kept once made, so each new size adds one. Copies of a QPixmap share their pixels, which keeps
// returning by value cheap.
QPixmap SkinPainter::cached(const QString& key, QSize size, const std::function<void(QPainter&)>& draw) {
    const auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second;
    return m_cache.emplace(key, render(size, draw)).first->second;
}

int titleBandHeight(Background kind, QSize size) {
    switch (kind) {
    case Background::Main:
    case Background::Feature:
    case Background::Eula:
        return kTitleBandHeight;
    case Background::Dialog:
        // Only here does the size count: a dialog 120 pixels high has a band of 32, one of 119 has
        // none.
        return size.height() >= 120 ? 32 : 0;
    case Background::Small:
        break;
    }
    return 0;
}

QPixmap SkinPainter::background(Background kind, QSize size) {
    const QString key = QStringLiteral("bg/%1/%2x%3").arg(int(kind)).arg(size.width()).arg(size.height());
    // The lambda may capture by reference, since cached runs it before returning and does not keep
    // it.
    return cached(key, size, [&](QPainter& p) { paintBackground(p, kind, size); });
}

QPixmap SkinPainter::tile(Tile t, bool hover) {
    const QString key = QStringLiteral("tile/%1/%2").arg(int(t)).arg(hover);
    // The size is not in the key because tilePlace derives it from the tile alone.
    return cached(key, tilePlace(t).onWindow.size(), [&](QPainter& p) { paintTilePicture(p, t, hover); });
}

QPixmap SkinPainter::button(QSize size, ButtonState state) {
    // The prefix keeps these keys apart from other kinds of picture with the same numbers, as in
    // button/90x28/1.
    const QString key = QStringLiteral("button/%1x%2/%3").arg(size.width()).arg(size.height()).arg(int(state));
    return cached(key, size, [&](QPainter& p) { paintButtonFace(p, size, state); });
}

QPixmap SkinPainter::windowButton(bool isExit, bool hover) {
    const QString key = QStringLiteral("window/%1/%2").arg(isExit).arg(hover);
    // The fixed size matches the coordinates that paintWindowButtonFace uses; change both
    // together.
    return cached(key, QSize(20, 19), [&](QPainter& p) { paintWindowButtonFace(p, isExit, hover); });
}

QPixmap SkinPainter::listIcon(ListIcon icon, QSize size, ButtonState state) {
    const QString key =
        QStringLiteral("list/%1/%2x%3/%4").arg(int(icon)).arg(size.width()).arg(size.height()).arg(int(state));
    return cached(key, size, [&](QPainter& p) { paintListIcon(p, icon, size, state); });
}

QPixmap SkinPainter::checkPicture(CheckPicture kind) {
    const QString key = QStringLiteral("check/%1").arg(int(kind));
    return cached(key, QSize(24, 24), [&](QPainter& p) { paintCheckPicture(p, kind); });
}

QPixmap SkinPainter::copyPicture(CopyPicture kind) {
    const QString key = QStringLiteral("copy/%1").arg(int(kind));
    return cached(key, QSize(16, 16), [&](QPainter& p) { paintCopyPicture(p, kind); });
}

QPixmap SkinPainter::iconPixmap(int side) {
    const QString key = QStringLiteral("icon/%1").arg(side);
    return cached(key, QSize(side, side), [&](QPainter& p) { paintIconPicture(p, side); });
}

QIcon SkinPainter::appIcon() {
    // Filled on the first call and then returned as it is. Holding several sizes lets QIcon pick a
    // near one instead of scaling a single picture.
    if (m_icon.isNull()) {
        for (const int side : kIconSides)
            m_icon.addPixmap(iconPixmap(side));
    }
    return m_icon;
}

QList<int> SkinPainter::iconSides() {
    return kIconSides;
}

QPixmap SkinPainter::treePicture(TreePicture kind, int side) {
    const QString key = QStringLiteral("tree/%1/%2").arg(int(kind)).arg(side);
    return cached(key, QSize(side, side), [&](QPainter& p) { paintTreePicture(p, kind, side); });
}

QList<int> SkinPainter::treePictureSides() {
    // The sides offered to callers; treePicture itself draws whatever side it is given.
    return {16, 24, 32};
}

// ---- the public face ---------------------------------------------------------------------------------------------

QPixmap background(Background kind, QSize size) {
    return SkinPainter::instance().background(kind, size);
}

QPixmap tile(Tile t, bool hover) {
    return SkinPainter::instance().tile(t, hover);
}

QPixmap button(QSize size, ButtonState state) {
    return SkinPainter::instance().button(size, state);
}

QPixmap windowButton(bool isExit, bool hover) {
    return SkinPainter::instance().windowButton(isExit, hover);
}

QPixmap listIcon(ListIcon icon, QSize size, ButtonState state) {
    return SkinPainter::instance().listIcon(icon, size, state);
}

QPixmap checkPicture(CheckPicture kind) {
    return SkinPainter::instance().checkPicture(kind);
}

QPixmap copyPicture(CopyPicture kind) {
    return SkinPainter::instance().copyPicture(kind);
}

QIcon appIcon() {
    return SkinPainter::instance().appIcon();
}

const Palette& palette() {
    // Refers to the file's constant, so the reference stays valid for as long as the program runs.
    return kPalette;
}

QFont uiFont(int pixelSize, bool bold) {
    QFont font;
    // Families in order of preference; fontconfig supplies a sans face when none of them is installed.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    // Sizing in pixels makes the text independent of the screen's DPI, so it keeps fitting the
    // pictures, which are sized in pixels as well. The value must be above zero.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Takes the same index rule as paintLockSlide: 0 and 3 give the same picture for one size.
QPixmap lockSlide(int index, QSize size) {
    // Drawn once for the file it goes to; not kept.
    return render(size, [&](QPainter& p) { paintLockSlide(p, index, size); });
}

} // namespace qk::skin
