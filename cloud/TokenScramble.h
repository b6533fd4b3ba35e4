#pragma once
// The kept cloud sign-ins are never stored in the clear: each piece is scrambled into letters, with its length in
// front, so that pieces of any length come back exactly.

#include <QString>

namespace qk {

// A text of any length as letters, and back; Unscramble gives an empty text for anything Scramble did not make.
QString ScrambleToken(const QString& text);
QString UnscrambleToken(const QString& scrambled, bool* ok = nullptr);

// The Dropbox access-token response ("oauth_token_secret=…&oauth_token=…&uid=…", fields in any order) as "HIST"
// keeps it, and back in that canonical order. Empty when the response lacks the token or its secret.
QString ScrambleTokenResponse(const QString& response);
QString UnscrambleTokenResponse(const QString& stored);

} // namespace qk
