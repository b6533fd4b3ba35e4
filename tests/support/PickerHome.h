#pragma once
// A private HOME for the folder-tree pickers' tests: Desktop and Documents exist, the desktop holds a file of its
// own, and the home folder is a fixed drive of its own, so every desktop folder also shows under its drive path
// (its twin). The computer, desktop, documents and computer display names are "host", "Desktop", "Documents" and
// "Computer"; every wording entry reads "W<n>", so a box tells which entry it showed.

#include "core/AppContext.h"
#include "core/Wording.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qk::test {

class PickerHome {
public:
    PickerHome() {
        WordingStruct texts;
        for (int i = 0; i < kWordingCount; ++i)
            texts.texts[size_t(i)] = QStringLiteral("W%1").arg(i);
        Wording.replace(texts);
        QDir().mkpath(desktop());
        QDir().mkpath(path(QStringLiteral("/Documents")));
        // A file of its own keeps the desktop from being taken whole when all its folders are.
        write(desktop(QStringLiteral("/keep.txt")));
        FakeSystem machine(m_machine.path());
        machine.addRootDisk();
        machine.addDisk(QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"), QStringLiteral("sda"),
                        QStringLiteral("sda1"), false);
        machine.addMount(path(), QStringLiteral("/dev/sda1"), QStringLiteral("ext4"));
        machine.use();
        AppContext& ctx = appContext();
        ctx.ComputerName = QStringLiteral("host");
        ctx.DesktopName = QStringLiteral("Desktop");
        ctx.MyDocumentsName = QStringLiteral("Documents");
        ctx.MyComputerName = QStringLiteral("Computer");
        ctx.IncludeNetworkDrives = false;
        ctx.OutlookFolder.clear();
    }
    ~PickerHome() { FakeSystem::useRealSystem(); }
    PickerHome(const PickerHome&) = delete;
    PickerHome& operator=(const PickerHome&) = delete;

    QString path(const QString& rel = {}) const { return m_home.path() + rel; }
    QString desktop(const QString& rel = {}) const { return path(QStringLiteral("/Desktop") + rel); }
    // A folder outside the home drive (a destination that no source holds).
    QString outside() const { return m_machine.path(); }

    static bool write(const QString& file, qint64 size = 1) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.resize(size);
    }
    // Files and folders below the desktop: "F/a/" is a folder, anything else a file.
    void layout(const QStringList& items) const {
        for (const QString& item : items) {
            if (item.endsWith(QLatin1Char('/')))
                QDir().mkpath(desktop(QLatin1Char('/') + item));
            else
                write(desktop(QLatin1Char('/') + item));
        }
    }

private:
    TempHome m_home;
    QTemporaryDir m_machine;
};

} // namespace qk::test
