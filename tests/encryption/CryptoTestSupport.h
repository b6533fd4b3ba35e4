#pragma once
// What the encryption tests share: the numbered probe texts, files written and read, a big file, a fake mount table.

#include "core/Wording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace qk::test {

// Entry k reads "k".
inline void probeWordings() {
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[size_t(i)] = QString::number(i);
    Wording.replace(texts);
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder, hidden ones too, by name.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A file of mb megabytes that takes 7zz a while to pack.
inline void writeBigFile(const QString& path, int mb) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < mb; ++i) {
        for (int j = 0; j < block.size(); j += 4096)
            block[j] = char(i * 31 + j);
        f.write(block);
    }
}

// Drives come from this mount table (mountinfo lines) until the variables are unset.
inline void fakeMounts(const QString& fake, const QByteArray& lines) {
    QDir().mkpath(fake + "/proc/self");
    QDir().mkpath(fake + "/sys");
    QDir().mkpath(fake + "/dev");
    writeFile(fake + "/proc/self/mountinfo", lines);
    qputenv("QK_PROC_ROOT", QFile::encodeName(fake + "/proc"));
    qputenv("QK_SYSFS_ROOT", QFile::encodeName(fake + "/sys"));
    qputenv("QK_DEV_ROOT", QFile::encodeName(fake + "/dev"));
}

inline void realMounts() {
    qunsetenv("QK_PROC_ROOT");
    qunsetenv("QK_SYSFS_ROOT");
    qunsetenv("QK_DEV_ROOT");
}

// Packs names (relative to folder) as they are given; the password, when given, through standard input.
inline bool make7z(const QString& archive, const QString& folder, const QStringList& names, const QString& password,
                   const QStringList& extra = {}) {
    QProcess p;
    p.setWorkingDirectory(folder);
    QStringList args{"a", "-t7z", archive};
    args += extra;
    if (!password.isEmpty())
        args << "-p";
    args << "--";
    args += names;
    p.start("/usr/bin/7zz", args);
    p.waitForStarted();
    if (!password.isEmpty())
        p.write(password.toUtf8() + "\n");
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace qk::test
