#pragma once
// Names the system gives: the computer, the logged-on user, the running executable.

#include <QString>

namespace qk::SystemInfo {

QString computerName(); // empty when the system gives none
QString userName();     // the account's login name
QString executablePath();
QString executableDir(); // without a trailing slash

} // namespace qk::SystemInfo
