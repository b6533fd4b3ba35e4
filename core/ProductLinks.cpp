/*
 * Composes the web addresses of the privacy and support pages from a fixed site root, a region
 * chosen by language and a page name.
 */
#include "core/ProductLinks.h"

namespace qk::ProductLinks {

namespace {
const QString kSite = QStringLiteral("https://www.quillmere.com");

// Regional pages where the maker keeps one; English, Greek and anything else share the international page.
QString regionalPage(int languageIndex, const QString& page) {
    // The position is the language index, so 2 gives "de", while -1 or 13 falls back to "global".
    // The bound 13 below is the length of this table, and the two must change together.
    static const char* const kRegions[] = {"global", "tw", "de", "it", "jp", "kr", "pt", "ru", "cn", "es", "fr",
                                           "global", "tr"};
    const char* region = languageIndex >= 0 && languageIndex < 13 ? kRegions[languageIndex] : "global";
    return kSite + QStringLiteral("/%1/support/").arg(QLatin1String(region)) + page;
}

} // namespace

QString privacyPolicy(const QString& installLanguage) {
    return installLanguage == QLatin1String("0404") ? kSite + QStringLiteral("/tw/privacy")
                                                    : kSite + QStringLiteral("/en/privacy");
}

QString supportFaq(int languageIndex) { return regionalPage(languageIndex, QStringLiteral("faq-fat32-4gb")); }

QString softwareSupport(int languageIndex) { return regionalPage(languageIndex, QStringLiteral("software")); }

} // namespace qk::ProductLinks
