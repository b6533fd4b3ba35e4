#pragma once
// Web addresses the program opens: the maker's privacy policy and support pages.

#include <QString>

namespace qk::ProductLinks {

// Traditional Chinese page when the system's install language is "0404", else the English one.
QString privacyPolicy(const QString& installLanguage);
// The support page about files of 4 GB or more on FAT32 drives, by language index.
QString supportFaq(int languageIndex);
// The maker's software-support page, where a newer version is downloaded, by language index.
QString softwareSupport(int languageIndex);

} // namespace qk::ProductLinks
