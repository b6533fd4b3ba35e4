#pragma once
// The result codes of archive jobs and how 7zz's exit status and messages map onto them.

#include <QString>

namespace qk {

namespace SevenZipCode {
enum : int {
    Success = 0,
    FileNotFound = 1,
    DataError = 2, // read as a wrong password
    CrcError = 3,
    UnsupportedMethod = 4,
    FileError = 5, // also: a requested item index does not exist
    Cancelled = 6,
    NotSfxArchive = 7,
    SfxModuleNotFound = 8,
    SfxNotCreated = 9,
    NoFilesToAdd = 10,
    FileNotCreated = 11,
};
} // namespace SevenZipCode

// The message text that goes with a code ("Data Error", "User canceled operation", ...).
QString SevenZipCodeText(int code);
// The code an error or warning line of 7zz stands for; FileError when nothing more specific is recognised.
int SevenZipCodeOfMessage(const QString& message);
// The code of a run that printed no recognised error: 7zz exit 1 (warnings) is a failure, never a success.
// passwordAsked: 7zz asked for a password that was not there to give (it then ends as if interrupted).
int SevenZipCodeOfExit(int exitCode, bool cancelled, bool passwordAsked);

} // namespace qk
