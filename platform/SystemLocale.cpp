/*
 * Turns the POSIX locale variables into the codes Windows uses for a language. Both lookups read
 * the environment again through localeName, split the name into language and region, and search
 * one constant table for the pair. They differ when the language has no row: the install code
 * comes back empty, while the abbreviation becomes that of US English.
 */
#include "platform/SystemLocale.h"

namespace qk::SystemLocale {

namespace {

struct LocaleRow {
    const char* locale;       // language_REGION as POSIX names it
    const char* installCode;  // the LCID in four hexadecimal digits, as Windows writes "InstallLanguage"
    const char* abbreviation; // Windows' three-letter "sLanguage"
};

// The first row of each language is its main country: a locale whose region has no row of its own
// (or that names no region) takes that one.
constexpr LocaleRow kLocales[] = {
    {"zh_CN", "0804", "CHS"}, {"zh_TW", "0404", "CHT"}, {"zh_HK", "0C04", "CHT"}, {"zh_SG", "1004", "CHS"},
    {"zh_MO", "1404", "CHT"},

    {"en_US", "0409", "ENU"}, {"en_GB", "0809", "ENG"}, {"en_AU", "0C09", "ENA"}, {"en_CA", "1009", "ENC"},
    {"en_NZ", "1409", "ENZ"}, {"en_IE", "1809", "ENI"},

    {"de_DE", "0407", "DEU"}, {"de_CH", "0807", "DES"}, {"de_AT", "0C07", "DEA"}, {"de_LU", "1007", "DEL"},
    {"de_LI", "1407", "DEC"},

    {"fr_FR", "040c", "FRA"}, {"fr_BE", "080c", "FRB"}, {"fr_CA", "0C0C", "FRC"}, {"fr_CH", "100C", "FRS"},
    {"fr_LU", "140C", "FRL"}, {"fr_MC", "180C", "FRM"},

    {"it_IT", "0410", "ITA"}, {"it_CH", "0810", "ITS"},

    {"pt_BR", "0416", "PTB"}, {"pt_PT", "0816", "PTG"},

    {"es_ES", "0C0A", "ESN"}, {"es_MX", "080A", "ESM"}, {"es_GT", "100A", "ESG"}, {"es_CR", "140A", "ESC"},
    {"es_PA", "180A", "ESA"}, {"es_DO", "1C0A", "ESD"}, {"es_VE", "200A", "ESV"}, {"es_CO", "240A", "ESO"},
    {"es_PE", "280A", "ESR"}, {"es_AR", "2C0A", "ESS"}, {"es_EC", "300A", "ESF"}, {"es_CL", "340A", "ESL"},
    {"es_UY", "380A", "ESY"}, {"es_PY", "3C0A", "ESZ"}, {"es_BO", "400A", "ESB"}, {"es_SV", "440A", "ESE"},
    {"es_HN", "480A", "ESH"}, {"es_NI", "4C0A", "ESI"}, {"es_PR", "500A", "ESU"}, {"es_US", "540A", "EST"},

    {"el_GR", "0408", "ELL"}, {"ru_RU", "0419", "RUS"}, {"ja_JP", "0411", "JPN"}, {"ko_KR", "0412", "KOR"},
    {"tr_TR", "041F", "TRK"},
};

// "zh_TW.UTF-8@euro" -> language "zh", region "TW".
struct LocaleParts {
    QString language;
    QString region;
};

// Letter case and the separator do not matter: "zh-tw" also gives "zh" and "TW". A name without a
// region, such as "C", gives an empty one.
LocaleParts split(const QString& name) {
    QString base = name.section('@', 0, 0).section('.', 0, 0);
    base.replace('-', '_');
    return {base.section('_', 0, 0).toLower(), base.section('_', 1, 1).toUpper()};
}

// Prefers the exact pair, then the language's first row: "de_BE" has no row and gets that of
// de_DE, as plain "de" does. Null when the language is not in the table, as for "C".
const LocaleRow* findRow(const QString& name) {
    const LocaleParts wanted = split(name);
    const LocaleRow* mainCountry = nullptr;
    for (const LocaleRow& row : kLocales) {
        const LocaleParts parts = split(QString::fromLatin1(row.locale));
        if (parts.language != wanted.language)
            continue;
        if (parts.region == wanted.region)
            return &row;
        // Kept once per search, so the table's order decides: with es_MX placed before es_ES,
        // "es_CU" would get the Mexican codes.
        if (!mainCountry)
            mainCountry = &row;
    }
    return mainCountry;
}

} // namespace

QString localeName() {
    // POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable set to
    // nothing is passed over like an unset one.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("C");
}

QString installLanguageCode() {
    const LocaleRow* row = findRow(localeName());
    return row ? QString::fromLatin1(row->installCode) : QString();
}

QString sLanguage() {
    const LocaleRow* row = findRow(localeName());
    return QString::fromLatin1(row ? row->abbreviation : "ENU");
}

} // namespace qk::SystemLocale
