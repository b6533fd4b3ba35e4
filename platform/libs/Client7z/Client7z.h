#pragma once
// The archive-check library: whether an .enc archive can be listed without its password, and the extraction of a
// whole archive into a folder. Texts are NUL-terminated UTF-16 strings.

#ifdef __cplusplus
extern "C" {
#endif

// 4: the archive lists without a password; 2: its names are encrypted (a password is asked); 1: no readable 7z.
int Decode7zCheckZipFile(const char16_t* archive);
// Extracts every item below folder. Nothing is written unless every name stays inside the folder and 7zz
// succeeded; the result is kept for ReturnExtractResult.
void Decode7zExtractZip(const char16_t* archive, const char16_t* folder, const char16_t* password);
// The outcome of the last extraction: 0 success, 2 wrong password, 3 damaged data, 5 unsafe item names, 1 other.
int ReturnExtractResult(void);
// The files that the last extraction moved to the trash, each to put an item in its place: their number, and
// each path (valid until the next extraction; null past the end). A file that cannot go to the trash is never
// replaced: that item fails instead.
int Decode7zReplacedCount(void);
const char16_t* Decode7zReplacedFile(int index);
// Why the last extraction failed, one line per failure ("<item> - <reason>", or the reason alone where it concerns
// the whole archive): their number, and each line (valid until the next extraction; null past the end). None after a
// success. An item that cannot be put at its place is one such failure; the others are placed all the same.
int Decode7zFailureCount(void);
const char16_t* Decode7zFailure(int index);

#ifdef __cplusplus
}
#endif
