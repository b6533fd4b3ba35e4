#pragma once
// What Windows answers from its language settings, taken from the POSIX locale (LC_ALL, LC_MESSAGES, LANG).

#include <QString>

namespace qk::SystemLocale {

// The locale name in use, e.g. "zh_TW.UTF-8"; "C" when none is set.
QString localeName();

// "InstallLanguage" code of HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Control\Nls\Language ("0404" for zh_TW,
// "0409" for en_US, "0C0A" for es_ES: hexadecimal as Windows writes them). France and Belgium are written with a
// lower-case "c" ("040c", "080c"), the spelling the program's language table knows, so French users get French.
// Empty when the locale maps to none.
QString installLanguageCode();

// "sLanguage" of HKEY_CURRENT_USER\Control Panel\International: the three-letter abbreviation ("CHT" for
// Traditional Chinese, "ENU" for US English, "DEU" for German, ...).
QString sLanguage();

} // namespace qk::SystemLocale
