#pragma once
// Opens the program's windows one after another in a language, as a user reaches them, with content that makes
// them show their texts at length (a long task name, a run's results).

#include "app/BackupProgressForm.h"
#include "app/Browse.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "cloud/DropboxFunction.h"
#include "cloud/GoogleDrive.h"
#include "cloud/SyncFunction.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/lockForm.h"
#include "encryption/cryptoForm.h"
#include "encryption/decryptForm.h"
#include "encryption/decryptProgress.h"
#include "encryption/encryptProgress.h"
#include "engine/Job.h"
#include "engine/JobStore.h"
#include "platform/Registry.h"
#include "sync/SyncFileForm.h"
#include "tasks/BKForm.h"
#include "tasks/RestoreWizard.h"
#include "tasks/Wizard.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QApplication>
#include <QCoreApplication>
#include <functional>
#include <memory>

namespace qk::test {

struct TourLanguage {
    const char* tag;
    int index;
    const char* library;
};

// The languages whose texts are longest or whose glyphs differ most.
inline const TourLanguage kTourLanguages[] = {{"en", 0, "English"}, {"de", 2, "German"},   {"el", 11, "Greece"},
                                              {"ru", 7, "Russian"}, {"ja", 4, "Japanese"}, {"zh", 8, "SChinese"}};

// A task name of the most characters the wizard takes.
inline const QString kLongTaskName = QStringLiteral("Photos and scanned letters of the family");

inline bool loadLanguage(const TourLanguage& language) {
    if (!loadLanguageTexts(QStringLiteral(QK_BIN_DIR "/Language"), QLatin1String(language.library)))
        return false;
    appContext().LanguageIndex = language.index;
    appContext().FontSizeFlag = language.index == 1 || language.index == 7 || language.index == 8 ? 1 : 0;
    return true;
}

// Two tasks, one with the longest name, both with a successful last run.
inline void seedTasks() {
    for (const QString& name : {kLongTaskName, QStringLiteral("Letters")}) {
        JOBNODE job;
        job.Id = 45276.4 + name.size();
        job.CreatedTime = job.Id;
        job.LastBackupTime = job.Id + 1;
        job.Name = name;
        job.DestinationFile = QStringLiteral("/media/ann/BACKUP DRIVE/Quillmere Kavra/") + name;
        job.Result = JobSucceeded;
        job.ScheduleType = ScheduleWeekly;
        job.ScheduleDayOfWeek = 0x7f;
        job.ScheduleTime = job.Id;
        SaveCurrentJob(*AppendJobNode(job));
    }
}

// Where a tour starts: a private HOME with the agreement given, recorded message boxes, the main window and two
// tasks.
struct TourScene {
    TourScene() {
        seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
        main = new TMainMenuForm;
        seedTasks();
    }
    ~TourScene() { delete main.data(); }
    TempHome home;
    DialogRecorder dialogs;
    QPointer<TMainMenuForm> main;
};

// One window of the tour: its name and how it is opened (the window it returns is deleted after use).
struct TourStop {
    const char* name;
    std::function<QWidget*(QWidget* main)> open;
};

inline QList<TourStop> tourStops() {
    return {
        {"main", [](QWidget* main) { return main; }},
        {"settings", [](QWidget*) { return new TBrowseForm; }},
        {"tasklist-backup",
         [](QWidget*) {
             appContext().IsBackupMode = true;
             return new TBackupForm;
         }},
        {"tasklist-restore",
         [](QWidget*) {
             appContext().IsBackupMode = false;
             return new TBackupForm;
         }},
        {"wizard-1", [](QWidget*) { return new TWizardForm; }},
        {"wizard-2",
         [](QWidget*) {
             auto* w = new TWizardForm;
             w->ShowStepPanel(2);
             return w;
         }},
        {"wizard-3",
         [](QWidget*) {
             auto* w = new TWizardForm;
             w->ShowStepPanel(3);
             return w;
         }},
        {"wizard-4",
         [](QWidget*) {
             auto* w = new TWizardForm;
             w->ShowStepPanel(4);
             return w;
         }},
        {"restore-1", [](QWidget*) { return new TrestoreWizardForm(kLongTaskName); }},
        {"restore-2",
         [](QWidget*) {
             auto* w = new TrestoreWizardForm(kLongTaskName);
             w->ShowPage(2);
             return w;
         }},
        {"backup-progress",
         [](QWidget*) {
             RunningJob.Name = kLongTaskName;
             auto* w = new TBackupProgressForm;
             w->ShowJobInfo();
             return w;
         }},
        {"sync", [](QWidget*) { return new TSyncFileForm; }},
        {"encrypt", [](QWidget*) { return new TencryptForm; }},
        {"decrypt", [](QWidget*) { return new TdecryptoForm; }},
        {"encrypt-progress", [](QWidget*) { return new TEncryptProgressForm; }},
        {"decrypt-progress", [](QWidget*) { return new TDecryptProgressForm; }},
        {"cloud", [](QWidget* main) { return new TSyncFunctionForm(main); }},
        {"dropbox", [](QWidget* main) { return new TDropBoxFunctionForm(new TSyncFunctionForm(main)); }},
        {"googledrive", [](QWidget* main) { return new TGoogleDriveFunctionForm(new TSyncFunctionForm(main)); }},
        {"drivelock", [](QWidget*) { return new TlockMainForm; }},
    };
}

} // namespace qk::test
