#include "core/Wording.h"

#include <atomic>

namespace qk {

WordingSet Wording;

const QString& WordingStruct::operator[](int entry) const {
    static const QString empty;
    return entry >= 0 && entry < kWordingCount ? texts[size_t(entry)] : empty;
}

WordingSet::WordingSet() : m_texts(std::make_shared<const WordingStruct>()) {}

QString WordingSet::operator[](int entry) const { return (*snapshot())[entry]; }

std::shared_ptr<const WordingStruct> WordingSet::snapshot() const { return std::atomic_load(&m_texts); }

void WordingSet::replace(const WordingStruct& texts) {
    std::atomic_store(&m_texts, std::shared_ptr<const WordingStruct>(std::make_shared<WordingStruct>(texts)));
}

void WordingSet::clear() { replace(WordingStruct{}); }

} // namespace qk
