#pragma once
// A private HOME on a fake machine whose one USB stick (vfat) is mounted at <home>/usb: /proc, /sys and /dev are
// read from the test's folder, so the program's drive list sees the stick, and pulling it takes its mount line
// away while its empty mount folder stays.

#include "core/Wording.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace qk::test {

class BookmarkMachine {
public:
    BookmarkMachine() {
        QDir().mkpath(usb());
        m_system.addRootDisk();
        m_system.addUsbVolume("sdb", usb(), "vfat", "STICK");
        m_system.use();
        // Numbered texts: a box shows the number of its entry.
        WordingStruct texts;
        for (int i = 0; i < kWordingCount; ++i)
            texts.texts[size_t(i)] = QString::number(i);
        Wording.replace(texts);
    }
    ~BookmarkMachine() { FakeSystem::useRealSystem(); }

    const TempHome& home() const { return m_home; }
    QString usb() const { return m_home.path() + "/usb"; }
    QString favorites() const { return m_home.path() + "/Favorites"; }
    QString myFavorite() const { return usb() + "/MyFavorite"; }

    // Plugged: the stick's mount line is there; pulled: gone, the mount folder left behind.
    void plug(bool plugged) {
        if (plugged)
            QVERIFY(m_system.addMount(usb(), "/dev/sdb1", "vfat"));
        else
            QVERIFY(m_system.removeMount(usb()));
    }

    static void write(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    TempHome m_home;
    FakeSystem m_system{m_home.path() + "/machine"};
};

} // namespace qk::test
