#pragma once
// Shared set-up of the task tests: a private HOME and numbered wordings so a box tells which entry it used.

#include "core/AppContext.h"
#include "core/Wording.h"
#include "engine/Job.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>

namespace qk::test {

// Every wording entry reads "W<n>".
inline void numberWordings() {
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[size_t(i)] = QStringLiteral("W%1").arg(i);
    Wording.replace(texts);
}

// The probe texts of the window tests: entry n reads "n".
inline void probeWordings() {
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[size_t(i)] = QString::number(i);
    Wording.replace(texts);
}

inline double doubleOf(const QByteArray& bytes) {
    double value = 0;
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

// A private HOME with an empty task list and the product's "Backup" and "Sync" keys, as the settings loader
// leaves them.
class JobFixture {
public:
    JobFixture() {
        numberWordings();
        appContext().AppDataPath = SpecialFolders::appData();
        appContext().SyncRunActive = false;
        appContext().SyncStopping = false;
        StartNewJobList();
        Registry registry;
        registry.openKey(productKey() + QStringLiteral("\\Backup"), true);
        registry.openKey(QStringLiteral("\\") + productKey() + QStringLiteral("\\Sync"), true);
    }
    ~JobFixture() { StartNewJobList(); }

    static QString productKey() { return QStringLiteral("Software\\") + AppName; }

    TempHome home;
    DialogRecorder dialogs;
};

} // namespace qk::test
