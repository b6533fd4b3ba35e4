#pragma once
// The texts of a built language library put in place as the main window's loading would, and the check that a
// caption shows its whole text, for the tests of the windows in the real languages.

#include "core/Wording.h"
#include "language/WordingTable.h"
#include "platform/SharedLibrary.h"

#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace qk::test {

// library: the language library's name without its suffix ("German"), in the program's Language folder.
inline bool loadLanguageTexts(const QString& languageFolder, const QString& library) {
    SharedLibrary lib;
    if (!lib.loadAbsolute(languageFolder + QLatin1Char('/') + library + QStringLiteral(".so")))
        return false;
    auto load = reinterpret_cast<LoadWordingsFn>(lib.resolve("loadWordings"));
    const WordingTable* table = load ? load() : nullptr;
    if (!table || table->count != QK_WORDING_COUNT)
        return false;
    WordingStruct texts;
    for (int k = 0; k < kWordingCount; ++k)
        texts.texts[size_t(k)] = QString::fromUtf8(table->texts[k]);
    Wording.replace(texts);
    return true;
}

// On one line within its width, or wrapped between words into lines that are all inside its box.
inline bool showsWholeText(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    if (!label->wordWrap())
        return metrics.horizontalAdvance(label->text()) <= label->width() && metrics.height() <= label->height();
    const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
    return needed.width() <= label->width() && needed.height() <= label->height();
}

} // namespace qk::test
