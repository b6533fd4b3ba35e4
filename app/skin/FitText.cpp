#include "app/skin/FitText.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QVariant>

#include <algorithm>

namespace qk::skin {

namespace {

// The label's design before its first fit, and the texts of the last fit.
constexpr const char* kBaseFont = "qkFitBaseFont";
constexpr const char* kBaseAlignment = "qkFitBaseAlignment";
constexpr const char* kBaseSize = "qkFitBaseSize";
constexpr const char* kShown = "qkFitShown";
constexpr const char* kFull = "qkFitFull";

void rememberBase(QLabel* label) {
    if (label->property(kBaseFont).isValid())
        return;
    label->setProperty(kBaseFont, label->font());
    label->setProperty(kBaseAlignment, int(label->alignment()));
    label->setProperty(kBaseSize, label->size());
}

// The text at one size: on one line, or (when wrapping) broken into lines that the room holds; an invalid size
// when it does not fit that way.
FittedText measure(const QFont& font, const QString& text, QSize room, const FitRule& rule, bool wrapping) {
    const QFontMetrics metrics(font);
    FittedText fitted;
    fitted.font = font;
    fitted.shown = text;
    const int oneLine = metrics.height();
    if (!wrapping) {
        const int width = metrics.horizontalAdvance(text);
        if (width <= room.width()) // one line always has room: the label grows to it
            fitted.size = QSize(width, oneLine);
        return fitted;
    }
    const int maxHeight = std::min(room.height(), rule.maxLines * metrics.lineSpacing());
    const QRect lines = metrics.boundingRect(QRect(0, 0, room.width(), 100 * oneLine), Qt::TextWordWrap, text);
    if (lines.width() <= room.width() && lines.height() <= maxHeight) {
        fitted.size = lines.size();
        fitted.wrapped = true;
    }
    return fitted;
}

} // namespace

FittedText fitFont(const QFont& base, const QString& text, QSize room, const FitRule& rule) {
    QFont font = base;
    const int basePixels = QFontInfo(base).pixelSize();
    if (!rule.family.isEmpty())
        font.setFamily(rule.family);
    const int start = rule.startPixels > 0 ? rule.startPixels : basePixels;
    const int floor = std::min(start, rule.floorPixels);
    const auto atSize = [&](int pixels) {
        // The label's own size stays as it was given (in points), so the language's font sizes still apply to it.
        if (pixels != basePixels || rule.startPixels > 0)
            font.setPixelSize(pixels);
        return font;
    };
    // Smaller on one line first, then broken into lines, largest size first; else shortened at the floor.
    for (const bool wrapping : {false, true}) {
        if (wrapping && rule.maxLines < 2)
            break;
        for (int pixels = start; pixels >= floor; --pixels) {
            FittedText fitted = measure(atSize(pixels), text, room, rule, wrapping);
            if (fitted.size.isValid()) {
                fitted.pixels = pixels;
                return fitted;
            }
        }
    }
    FittedText fitted;
    fitted.font = atSize(floor);
    const QFontMetrics metrics(fitted.font);
    fitted.shown = metrics.elidedText(text, rule.elide, room.width());
    fitted.size = QSize(metrics.horizontalAdvance(fitted.shown), metrics.height());
    fitted.elided = true;
    fitted.pixels = floor;
    return fitted;
}

int fitText(QLabel* label, const QString& text, QSize room, const FitRule& rule) {
    rememberBase(label);
    const FittedText fitted = fitFont(label->property(kBaseFont).value<QFont>(), text, room, rule);
    const auto baseAlignment = Qt::Alignment(label->property(kBaseAlignment).toInt());
    label->setFont(fitted.font);
    label->setWordWrap(fitted.wrapped);
    // Lines of a label that hugs its text are centred under each other; in a fixed box they keep its alignment.
    label->setAlignment(fitted.wrapped && rule.hugWidth ? Qt::AlignHCenter | Qt::AlignTop : baseAlignment);
    const int baseHeight = label->property(kBaseSize).toSize().height();
    const int height = std::max(fitted.size.height(), baseHeight);
    label->resize(rule.hugWidth ? std::min(fitted.size.width(), room.width()) : room.width(), height);
    label->setText(fitted.shown);
    label->setToolTip(fitted.elided ? text : QString());
    label->setProperty(kShown, fitted.shown);
    label->setProperty(kFull, text);
    return fitted.pixels;
}

int fitInPlace(QLabel* label, const FitRule& rule) {
    const QString text = fullText(label);
    rememberBase(label);
    return fitText(label, text, label->property(kBaseSize).toSize(), rule);
}

void fitButtonText(QAbstractButton* button, const QString& text, int width, const FitRule& rule) {
    if (!button->property(kBaseFont).isValid())
        button->setProperty(kBaseFont, button->font());
    // The room of the caption is what the indicator and its spacing leave.
    button->setText(QString());
    const int indicator = button->sizeHint().width();
    FitRule oneLine = rule;
    oneLine.maxLines = 1;
    const FittedText fitted =
        fitFont(button->property(kBaseFont).value<QFont>(), text, QSize(width - indicator, button->height()), oneLine);
    button->setFont(fitted.font);
    button->setText(fitted.shown);
    button->resize(width, button->height());
    button->setToolTip(fitted.elided ? text : QString());
}

void forgetFit(QWidget* control) {
    if (!control->property(kBaseFont).isValid())
        return;
    control->setFont(control->property(kBaseFont).value<QFont>());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setAlignment(Qt::Alignment(label->property(kBaseAlignment).toInt()));
        label->resize(label->property(kBaseSize).toSize());
        label->setWordWrap(false);
    }
    for (const char* name : {kBaseFont, kBaseAlignment, kBaseSize, kShown, kFull})
        control->setProperty(name, QVariant());
}

int roomToTheRight(const QWidget* control, int gap) {
    const QWidget* parent = control->parentWidget();
    int right = parent ? parent->width() : control->geometry().right();
    const QRect own = control->geometry();
    if (parent)
        for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect r = sibling->geometry();
            if (sibling != control && !sibling->isHidden() && r.x() > own.x() && r.top() <= own.bottom() &&
                r.bottom() >= own.top())
                right = std::min(right, r.x());
        }
    return right - own.x() - gap;
}

QString fullText(const QLabel* label) {
    const QVariant shown = label->property(kShown);
    if (shown.isValid() && shown.toString() == label->text())
        return label->property(kFull).toString();
    return label->text();
}

} // namespace qk::skin
