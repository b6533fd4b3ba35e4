/*
 * Checks the painted skin by drawing its pictures and measuring their pixels. A table of pictures,
 * each holding functions that draw its states, feeds two data-driven tests by index: one checks
 * size, content and repeatability, the other that the states differ. The remaining tests call the
 * painter directly for window buttons, the icon, palette and font. Readability is judged by
 * turning colours into luminances and those into contrast ratios, taken at the worst pixel of an
 * area.
 */
#include "app/skin/SkinPainter.h"

#include <QFontInfo>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <functional>
#include <vector>

using namespace qk::skin;

namespace {

// One picture of the skin in each of its states.
struct Picture {
    const char* name;
    QSize size;
    // Functions rather than finished pixmaps: QPixmap needs a running GUI application, and drawing
    // on demand lets a test draw the same state twice.
    std::vector<std::function<QPixmap()>> states;
};

// Captures by value, because the returned function is called long after these parameters are gone.
std::function<QPixmap()> tileState(Tile t, bool hover) {
    return [=] { return tile(t, hover); };
}

Picture tilePicture(const char* name, Tile t, QSize size) {
    return {name, size, {tileState(t, false), tileState(t, true)}};
}

Picture buttonPicture(const char* name, QSize size) {
    return {name,
            size,
            {[=] { return button(size, ButtonState::Normal); }, [=] { return button(size, ButtonState::Pressed); },
             [=] { return button(size, ButtonState::Hover); }}};
}

Picture backgroundPicture(const char* name, Background kind, QSize size) {
    return {name, size, {[=] { return background(kind, size); }}};
}

const std::vector<Picture>& allPictures() {
    // Built once on the first call, so an index handed out as test data and the references taken
    // from it stay valid for the whole run.
    static const std::vector<Picture> all = {
        tilePicture("Backup", Tile::Backup, {100, 105}),
        tilePicture("Restore", Tile::Restore, {105, 100}),
        tilePicture("Crypto", Tile::Crypto, {100, 105}),
        tilePicture("Decrypt", Tile::Decrypt, {100, 117}),
        tilePicture("Bookmark", Tile::Bookmark, {100, 105}),
        tilePicture("Sync", Tile::Sync, {100, 105}),
        tilePicture("Cloud", Tile::Cloud, {100, 105}),
        tilePicture("Settings", Tile::Settings, {30, 30}),
        tilePicture("Help", Tile::Help, {30, 30}),
        tilePicture("Lock", Tile::Lock, {100, 105}),
        {"exit", {20, 19}, {[] { return windowButton(true, false); }, [] { return windowButton(true, true); }}},
        {"minimize", {20, 19}, {[] { return windowButton(false, false); }, [] { return windowButton(false, true); }}},
        buttonPicture("button 90x28", {90, 28}),
        buttonPicture("button 150x40", {150, 40}),
        backgroundPicture("Main", Background::Main, {800, 533}),
        backgroundPicture("Feature", Background::Feature, {800, 533}),
        backgroundPicture("Eula", Background::Eula, {800, 533}),
        backgroundPicture("Dialog 420x260", Background::Dialog, {420, 260}),
        backgroundPicture("Dialog 90x60", Background::Dialog, {90, 60}),
        backgroundPicture("Small 300x120", Background::Small, {300, 120}),
    };
    return all;
}

// Counts distinct pixel values with alpha included, so the same colour at two opacities counts
// twice.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    // Makes each pixel one 32-bit value, which the cast of the scan line to QRgb below depends on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            colours.insert(line[x]);
    }
    return int(colours.size());
}

// Undoes the sRGB curve per channel and weights the results; the weights add up to 1, so black
// gives 0 and white 1. The gray 0x80 is 0.502 per channel and comes out near 0.216.
qreal luminance(const QColor& colour) {
    const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours as the web accessibility guidelines define it.
qreal contrast(const QColor& a, const QColor& b) {
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The order of the two colours does not matter. The result runs from 1 for equal luminances to
    // 1.05 / 0.05 = 21 for black on white, and the added 0.05 keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest contrast of a text colour against any pixel of an area of the picture.
qreal worstContrast(const QImage& image, const QRect& area, const QColor& text) {
    // Starts at the highest possible ratio, so the first pixel can only lower it.
    qreal worst = 21;
    // QRect's bottom() and right() are the last row and column inside the area, hence <=: a top of
    // 273 with height 20 covers rows 273 to 292.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            worst = std::min(worst, contrast(image.pixelColor(x, y), text));
    }
    return worst;
}

} // namespace

class TestSkinPainter : public QObject {
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void statesDiffer_data() { pictures_data(); }
    void statesDiffer();
    void exitAndMinimizeDiffer();
    void appIconHasEverySize();
    void labelsReadableOnMainWindow_data();
    void labelsReadableOnMainWindow();
    void paletteTextsReadable();
    void uiFontHonoursSizeAndWeight();
};

void TestSkinPainter::pictures_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(allPictures().size()); ++i)
        QTest::newRow(allPictures()[i].name) << i;
}

void TestSkinPainter::pictures() {
    QFETCH(int, index);
    const Picture& picture = allPictures()[index];
    for (const auto& draw : picture.states) {
        const QPixmap first = draw();
        QCOMPARE(first.size(), picture.size);
        QVERIFY2(distinctColours(first.toImage()) >= 4, "the picture is (nearly) blank");
        const QPixmap again = draw();
        // Equal cache keys mean both calls handed out the same shared pixmap; one painted anew
        // would have another key even with equal pixels.
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QCOMPARE(again.toImage(), first.toImage());
    }
}

// Compares every pair, (0,1), (0,2) and (1,2) for three states. Pictures with a single state, such
// as the backgrounds, have no pair and pass.
void TestSkinPainter::statesDiffer() {
    QFETCH(int, index);
    const Picture& picture = allPictures()[index];
    for (size_t a = 0; a < picture.states.size(); ++a) {
        for (size_t b = a + 1; b < picture.states.size(); ++b)
            QVERIFY(picture.states[a]().toImage() != picture.states[b]().toImage());
    }
}

void TestSkinPainter::exitAndMinimizeDiffer() {
    for (const bool hover : {false, true})
        QVERIFY(windowButton(true, hover).toImage() != windowButton(false, hover).toImage());
}

void TestSkinPainter::appIconHasEverySize() {
    const QIcon icon = appIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        // Asked first because QIcon can scale a larger picture down, so the pixmap's size alone
        // would not show that this size was supplied.
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        QCOMPARE(pixmap.size(), QSize(side, side));
        QVERIFY(distinctColours(pixmap.toImage()) >= 6);
    }
}

// The main window's labels are gray and turn green under the mouse; both must read on the backdrop where the
// tile captions and the details panel's rows sit.
void TestSkinPainter::labelsReadableOnMainWindow_data() {
    QTest::addColumn<QRect>("area");
    QTest::newRow("upper captions") << QRect(300, 273, 490, 20);
    QTest::newRow("lower captions") << QRect(340, 433, 420, 20);
    QTest::newRow("details rows") << QRect(40, 170, 240, 250);
}

void TestSkinPainter::labelsReadableOnMainWindow() {
    QFETCH(QRect, area);
    const QImage image = background(Background::Main).toImage();
    // With the gray near luminance 0.216, a pixel reaches 3.0 only if its own luminance is at
    // least about 0.75 or at most about 0.04.
    QVERIFY(worstContrast(image, area, QColor(0x80, 0x80, 0x80)) >= 3.0);
    QVERIFY(worstContrast(image, area, QColor(0x00, 0x80, 0x00)) >= 3.0);
    QVERIFY(worstContrast(image, area, palette().text) >= 7.0);
}

void TestSkinPainter::paletteTextsReadable() {
    const Palette& p = palette();
    QVERIFY(contrast(p.text, p.background) >= 7.0);
    QVERIFY(contrast(p.text, p.panel) >= 7.0);
    QVERIFY(contrast(p.mutedText, p.background) >= 4.5);
    QVERIFY(contrast(p.accentText, p.background) >= 4.5);
    QVERIFY(contrast(p.accent, p.background) >= 3.0);
}

void TestSkinPainter::uiFontHonoursSizeAndWeight() {
    const QFont regular = uiFont(13);
    const QFont bold = uiFont(16, true);
    QCOMPARE(regular.pixelSize(), 13);
    QCOMPARE(bold.pixelSize(), 16);
    QVERIFY(!regular.bold());
    QVERIFY(bold.bold());
    // QFontInfo reports the font actually matched, not the one requested, so this compares what
    // both weights really resolve to.
    QCOMPARE(QFontInfo(bold).family(), QFontInfo(regular).family());
    QVERIFY(!QFontInfo(regular).family().isEmpty());
}

QTEST_MAIN(TestSkinPainter)
#include "TestSkinPainter.moc"
