// Settings of the product key and the autostart entry.

#include "core/AppContext.h"
#include "app/Browse.h"
#include "app/MainForm.h"
#include "core/Wording.h"
#include "engine/Job.h"
#include "platform/Autostart.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

#include <algorithm>

namespace qk {

namespace {

// Loads the product key's settings into the shared AppContext, stores defaults for absent values,
// and keeps the autostart entry in step with the stored flags. LoadSettings finishes with
// UpdateAutostartEntry, which asks NeedsAutostart whether one of three stored values calls for a
// start at logon. CheckBackupScheduleConfigReg writes one of those values, BackupDateSchedule,
// from the job list but does not touch the entry itself, so UpdateAutostartEntry has to run after
// it for a change to show.
const QString kRunKey = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("StartOn With Windows");

// The index is a LanguageIndex, so it must follow the same numbering as the language library table
// and the help file table.
struct LanguageCodes {
    int index;
    QStringList codes;
};

// "InstallLanguage" codes by language index, tested in this order; the comparison is exact, case included.
const QList<LanguageCodes>& languageCodes() {
    static const QList<LanguageCodes> table = {
        {1, {"0404"}},
        {8, {"0804"}},
        {0, {"0409"}},
        {2, {"0C07", "0407", "1407", "1007", "0807"}},
        {11, {"0408"}},
        {10, {"080c", "0C0C", "040c", "140C", "180C", "100C"}},
        {3, {"0410", "0810"}},
        {6, {"0416", "0816"}},
        {7, {"0419"}},
        {9, {"2C0A", "400A", "340A", "240A", "140A", "1C0A", "300A", "440A", "100A", "480A", "080A",
             "4C0A", "180A", "3C0A", "280A", "500A", "0C0A", "040A", "540A", "380A", "200A"}},
        {5, {"0412"}},
        {4, {"0411"}},
        {12, {"041F", "0442"}},
    };
    return table;
}

// A key that does not open, a read error and an unlisted code all end at 0, English. The code
// "0407", for example, is found in the row of index 2, German.
int systemLanguageIndex() {
    QString code;
    try {
        Registry reg(Hive::LocalMachine);
        if (reg.openKeyReadOnly(QStringLiteral("\\SYSTEM\\ControlSet001\\Control\\Nls\\Language")))
            code = reg.readString(QStringLiteral("InstallLanguage"));
    } catch (const RegistryError&) {
    }
    for (const LanguageCodes& row : languageCodes())
        if (row.codes.contains(code))
            return row.index;
    return 0;
}

// An absent value counts as false. A key that does not open is reported to the user, while a
// registry error gives false without a message.
bool readFlag(const QString& name) {
    try {
        Registry reg;
        if (!reg.openKey(ProductKey, false)) {
            Dialogs::errorBox(nullptr, Wording[126]);
            return false;
        }
        return reg.valueExists(name) && reg.readBool(name);
    } catch (const RegistryError&) {
        return false;
    }
}

} // namespace

void TMainMenuForm::LoadSettings() {
    AppContext& ctx = appContext();
    const int systemLanguage = systemLanguageIndex();
    try {
        Registry reg;
        // Each subkey is tried without creating it first, and created when that fails.
        for (const char* sub : {"Backup", "Sync"})
            if (!reg.openKey(ProductKey + QLatin1Char('\\') + QLatin1String(sub), false))
                reg.openKey(ProductKey + QLatin1Char('\\') + QLatin1String(sub), true);
        reg.closeKey();
        if (!reg.openKey(ProductKey, false)) {
            Dialogs::errorBox(nullptr, Wording[126]);
        } else {
            if (reg.valueExists(QStringLiteral("InstallPath")))
                ctx.InstallPath = reg.readString(QStringLiteral("InstallPath"));
            else
                Dialogs::errorBox(nullptr, Wording[154]);
            // Flags already stored keep their value; absent ones are stored as false.
            for (const char* flag : {"StartWithWindows", "MinimizeAtStart", "PCLock"})
                if (!reg.valueExists(QLatin1String(flag)))
                    reg.writeBool(QLatin1String(flag), false);
            // The system's language counts just until a value is stored. The stored number is
            // taken as it is; LoadLanguage and GetHelpImgClick use entry 0 for anything outside 0
            // to 12.
            if (!reg.valueExists(QStringLiteral("Language"))) {
                reg.writeInteger(QStringLiteral("Language"), systemLanguage);
                ctx.LanguageIndex = systemLanguage;
            } else {
                ctx.LanguageIndex = reg.readInteger(QStringLiteral("Language"));
            }
            // The job id is kept as a floating point number, and 0.0 means that no one-touch job
            // is set.
            if (reg.valueExists(QStringLiteral("oneTouchBackupJobId"))) {
                ctx.OneTouchJobId = reg.readFloat(QStringLiteral("oneTouchBackupJobId"));
            } else {
                reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), 0.0);
                ctx.OneTouchJobId = 0.0;
            }
            reg.closeKey();
        }
        // This runs also when the product key did not open. It uses Registry objects of its own
        // and handles their errors itself.
        UpdateAutostartEntry();
    } catch (const RegistryError&) {
        Dialogs::errorBox(nullptr, Wording[155]);
    }
}

bool TMainMenuForm::IsMinimizeAtStart() { return readFlag(QStringLiteral("MinimizeAtStart")); }

bool TMainMenuForm::IsPCLockOn() { return readFlag(QStringLiteral("PCLock")); }

void TMainMenuForm::CheckBackupScheduleConfigReg() {
    const QList<JOBNODE> jobs = JobListSnapshot();
    // An empty list leaves the stored value as it is.
    if (jobs.isEmpty())
        return;
    // One job with a schedule is enough for true; a list of unscheduled jobs stores false.
    const bool scheduled =
        std::any_of(jobs.cbegin(), jobs.cend(), [](const JOBNODE& job) { return job.ScheduleType != ScheduleNone; });
    try {
        Registry reg;
        if (reg.openKey(ProductKey, true))
            reg.writeBool(QStringLiteral("BackupDateSchedule"), scheduled);
    } catch (const RegistryError&) {
    }
}

// Besides answering, this stores defaults for absent values. A failure answers false, which makes
// UpdateAutostartEntry remove the entry.
bool TMainMenuForm::NeedsAutostart() {
    try {
        Registry reg;
        if (!reg.openKey(ProductKey, true))
            return false;
        auto flag = [&reg](const QString& name) {
            if (!reg.valueExists(name))
                reg.writeBool(name, false);
            return reg.readBool(name);
        };
        // The three values are read before they are combined, so a true one does not keep the
        // defaults of the later ones from being stored.
        const bool startWithWindows = flag(QStringLiteral("StartWithWindows"));
        if (!reg.valueExists(QStringLiteral("oneTouchBackupJobId")))
            reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), 0.0);
        const bool oneTouch = reg.readFloat(QStringLiteral("oneTouchBackupJobId")) != 0.0;
        const bool scheduled = flag(QStringLiteral("BackupDateSchedule"));
        return startWithWindows || oneTouch || scheduled;
    } catch (const RegistryError&) {
        return false;
    }
}

// The Run value and the Autostart entry are written or removed together; when the Run key does not
// open, both stay as they are.
void TMainMenuForm::UpdateAutostartEntry() {
    // The entry starts the installed program itself, never a copy in a temporary folder.
    const QString program = SystemInfo::executablePath();
    try {
        Registry reg;
        if (!reg.openKey(kRunKey, true))
            return;
        if (NeedsAutostart()) {
            reg.writeString(kRunValue, program);
            Autostart::writeEntry(program);
        } else {
            reg.deleteValue(kRunValue);
            Autostart::removeEntry();
        }
    } catch (const RegistryError&) {
        // Autostart failures are not reported; the next start tries again.
    }
}

void TMainMenuForm::managementLblClick() {
    if (BrowseForm) {
        BrowseForm->raise();
        return;
    }
    (new TBrowseForm)->show();
    // The main window is both disabled and hidden, so bringing it back takes enabling as well as
    // showing.
    setEnabled(false);
    hide();
}

} // namespace qk
