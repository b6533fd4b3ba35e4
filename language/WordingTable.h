#pragma once
// The contract between the program and its language libraries (Language/<name>.so beside the executable).
// Each library exports loadWordings, which hands back its table of texts; the table is static data of the
// library, so the program copies the texts before it releases the library.

#define QK_WORDING_COUNT 323

extern "C" {

struct WordingTable {
    int count;                          // QK_WORDING_COUNT
    const char* texts[QK_WORDING_COUNT]; // UTF-8, never null (an unset entry is "")
};

typedef const WordingTable* (*LoadWordingsFn)(void);

} // extern "C"
