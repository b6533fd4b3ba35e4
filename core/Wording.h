#pragma once
// The UI texts of the current language: 323 entries addressed by number.
//
// The main thread replaces the whole set at once; readers on any thread get a consistent snapshot, so a worker
// composing a log line never sees a half-replaced table.

#include <QString>
#include <array>
#include <memory>

namespace qk {

constexpr int kWordingCount = 323;

struct WordingStruct {
    std::array<QString, kWordingCount> texts;
    const QString& operator[](int entry) const;
};

class WordingSet {
public:
    WordingSet();
    // The text of one entry (empty for an unknown entry); safe on any thread.
    QString operator[](int entry) const;
    // An immutable snapshot of every entry.
    std::shared_ptr<const WordingStruct> snapshot() const;
    // Main thread only.
    void replace(const WordingStruct& texts);
    void clear();

private:
    std::shared_ptr<const WordingStruct> m_texts;
};

// The one shared instance.
extern WordingSet Wording;

class SharedLibrary;

// Loads the language library at relativePath (beside the executable, "Language/English.so") into library and
// copies its texts; false when it cannot be loaded or is not a table of every entry.
bool ReadLanguageLibrary(SharedLibrary& library, const QString& relativePath, WordingStruct& texts);
// The English texts, loaded before anything can go wrong, so that no error box of the start-up is blank.
bool LoadEnglishWordings();

} // namespace qk
