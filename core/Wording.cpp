/*
 * Holds the current UI texts as an immutable set behind a shared pointer. ReadLanguageLibrary
 * copies a language library's table into a WordingStruct, and replace publishes such a struct as a
 * whole; LoadEnglishWordings does both for English.
 */
#include "core/Wording.h"

#include "language/WordingTable.h"
#include "platform/SharedLibrary.h"

#include <atomic>

namespace qk {

WordingSet Wording;

const QString& WordingStruct::operator[](int entry) const {
    static const QString empty;
    return entry >= 0 && entry < kWordingCount ? texts[size_t(entry)] : empty;
}

WordingSet::WordingSet() : m_texts(std::make_shared<const WordingStruct>()) {}

// Returns a copy, because the snapshot taken here may be the last owner of a set that was just
// replaced.
QString WordingSet::operator[](int entry) const { return (*snapshot())[entry]; }

std::shared_ptr<const WordingStruct> WordingSet::snapshot() const { return std::atomic_load(&m_texts); }

void WordingSet::replace(const WordingStruct& texts) {
    std::atomic_store(&m_texts, std::shared_ptr<const WordingStruct>(std::make_shared<WordingStruct>(texts)));
}

void WordingSet::clear() { replace(WordingStruct{}); }

bool ReadLanguageLibrary(SharedLibrary& library, const QString& relativePath, WordingStruct& texts) {
    library.unload();
    LoadWordingsFn load = nullptr;
    if (library.load(relativePath))
        load = reinterpret_cast<LoadWordingsFn>(library.resolve("loadWordings"));
    const WordingTable* table = load ? load() : nullptr;
    // Refused before anything is copied, so texts keeps its former content on failure.
    if (!table || table->count != QK_WORDING_COUNT) {
        library.unload();
        return false;
    }
    // fromUtf8 makes copies of the characters, so the texts stay valid after the library is
    // unloaded.
    for (int k = 0; k < kWordingCount; ++k)
        texts.texts[size_t(k)] = QString::fromUtf8(table->texts[k]);
    return true;
}

bool LoadEnglishWordings() {
    SharedLibrary library;
    WordingStruct texts;
    if (!ReadLanguageLibrary(library, QStringLiteral("Language/English.so"), texts))
        return false;
    Wording.replace(texts);
    return true;
}

} // namespace qk
