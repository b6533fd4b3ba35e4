/*
 * Defines the product's names, the data paths built from them and the one shared context.
 */
#include "core/AppContext.h"

namespace qk {

const QString AppName = QStringLiteral("Quillmere Kavra");
// Must stay below AppName, since globals in one file are initialized in order.
const QString ProductKey = QStringLiteral("\\Software\\") + AppName;

QString AppContext::productDataPath() const { return AppDataPath + QLatin1Char('/') + AppName; }

QString AppContext::logFolder() const { return productDataPath() + QStringLiteral("/log/") + ComputerName; }

AppContext& appContext() {
    // Made on the first call, once even if threads race.
    static AppContext context;
    return context;
}

} // namespace qk
