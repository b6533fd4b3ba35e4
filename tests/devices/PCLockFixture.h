#pragma once
// What every PC-lock test stands on: a private HOME, the boxes recorded, the numbered probe texts (entry k reads
// "k"), and no lock, password or lock window left behind.

#include "app/FormRegistry.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "devices/SetPCLock.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QWidget>
#include <memory>

namespace qk::test {

struct PCLockFixture {
    TempHome home;
    DialogRecorder dialogs;
    // Stands in for the main window, which the lock shows again at its end.
    std::unique_ptr<QWidget> mainWindow;

    void standInForMainWindow() {
        mainWindow = std::make_unique<QWidget>();
        Forms::set(FormMain, mainWindow.get());
        PCLockHiddenForm = FormMain;
    }

    PCLockFixture() {
        WordingStruct texts;
        for (int i = 0; i < kWordingCount; ++i)
            texts.texts[i] = QString::number(i);
        Wording.replace(texts);
    }
    ~PCLockFixture() {
        if (ScreenSaverForm)
            ScreenSaverForm->AbortLock();
        delete SetPCLockForm.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ForgetPCLockPassword();
        PCLockHiddenForm = 0;
    }
    PCLockFixture(const PCLockFixture&) = delete;
    PCLockFixture& operator=(const PCLockFixture&) = delete;
};

} // namespace qk::test
