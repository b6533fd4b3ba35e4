#pragma once
// The archive password digest: a typed password never reaches an archive or the registry as typed; what is stored
// and used as the 7z password is MD5HexString applied three times.

#include <QString>

namespace qk {

// MD5 of the low byte of each UTF-16 code unit, as 32 upper-case hexadecimal digits; empty when the digest cannot
// be made.
QString MD5HexString(const QString& text);

// The archive password of a typed password: MD5HexString of MD5HexString of MD5HexString of it. Empty when any pass
// failed; an empty result must never be used as a password (it would make an archive without encryption).
QString ArchivePasswordDigest(const QString& typed);

} // namespace qk
