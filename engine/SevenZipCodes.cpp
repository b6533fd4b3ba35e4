/*
 * Boils what 7zz leaves behind, a message or an exit status, down to one SevenZipCode, and gives
 * each code a text. The message is the finer source, as its wording can tell a wrong password from
 * a damaged archive or a missing file; the exit status alone yields just four results. The
 * functions keep no state beyond a constant table, so they can be called in any order.
 */
#include "engine/SevenZipCodes.h"

#include <array>
#include <utility>

namespace qk {

// A code without a case of its own still gets a text that carries its number, so the result is
// never empty.
QString SevenZipCodeText(int code) {
    switch (code) {
    case SevenZipCode::Success:
        return QStringLiteral("Success");
    case SevenZipCode::FileNotFound:
        return QStringLiteral("File not found");
    case SevenZipCode::DataError:
        return QStringLiteral("Data Error");
    case SevenZipCode::CrcError:
        return QStringLiteral("CRC Error");
    case SevenZipCode::UnsupportedMethod:
        return QStringLiteral("Unsupported Method");
    case SevenZipCode::FileError:
        return QStringLiteral("Index out of Range");
    case SevenZipCode::Cancelled:
        return QStringLiteral("User canceled operation");
    case SevenZipCode::NotSfxArchive:
        return QStringLiteral("File is not an 7z SFX archive");
    case SevenZipCode::SfxModuleNotFound:
        return QStringLiteral("SFXModule error ( Not found )");
    case SevenZipCode::SfxNotCreated:
        return QStringLiteral("Could not create SFX");
    case SevenZipCode::NoFilesToAdd:
        return QStringLiteral("No files to add");
    case SevenZipCode::FileNotCreated:
        return QStringLiteral("Could not create file");
    default:
        return QStringLiteral("Error %1").arg(code);
    }
}

// The first rule found anywhere in the message wins. "Can not open output file: No such file or
// directory" therefore gives FileNotCreated, because "open output file" stands before "no such
// file or directory".
int SevenZipCodeOfMessage(const QString& message) {
    // Order matters: 7zz says "Data Error in encrypted file. Wrong password?" and "CRC Failed in encrypted file.
    // Wrong password?", and both are a wrong password.
    static const std::array<std::pair<const char*, int>, 16> rules{{
        {"wrong password", SevenZipCode::DataError},
        {"can not open encrypted archive", SevenZipCode::DataError},
        {"data error", SevenZipCode::DataError},
        {"crc failed", SevenZipCode::CrcError},
        {"crc error", SevenZipCode::CrcError},
        {"unsupported method", SevenZipCode::UnsupportedMethod},
        {"headers error", SevenZipCode::CrcError},
        {"unexpected end", SevenZipCode::CrcError},
        {"open the file as", SevenZipCode::CrcError}, // "Cannot open the file as [7z] archive"
        {"is not archive", SevenZipCode::CrcError},
        {"open output file", SevenZipCode::FileNotCreated},
        {"cannot create", SevenZipCode::FileNotCreated},
        {"can not create", SevenZipCode::FileNotCreated},
        {"cannot open file", SevenZipCode::FileNotCreated},
        {"no such file or directory", SevenZipCode::FileNotFound},
        {"cannot find the file", SevenZipCode::FileNotFound},
    }};
    // The rules are matched against lower-cased text, so a rule containing a capital letter would
    // never match.
    const QString lower = message.toLower();
    for (const auto& [text, code] : rules)
        if (lower.contains(QLatin1String(text)))
            return code;
    // An empty message ends here too, since no rule matches it.
    return SevenZipCode::FileError;
}

// The cancel is tested first, so a job cancelled just as 7zz ended with 0 still counts as
// cancelled.
int SevenZipCodeOfExit(int exitCode, bool cancelled, bool passwordAsked) {
    if (cancelled)
        return SevenZipCode::Cancelled;
    if (exitCode == 0)
        return SevenZipCode::Success;
    // Asked for a password it was not given, 7zz ends as if interrupted.
    if (exitCode == 255 && passwordAsked)
        return SevenZipCode::DataError;
    // Any other status lands here, including 7zz's warning status 1 and the -2 that
    // SevenZipArchiver::run gives when 7zz could not be started.
    return SevenZipCode::FileError;
}

} // namespace qk
