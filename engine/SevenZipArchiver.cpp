#include "engine/SevenZipArchiver.h"

#include "core/AppContext.h"
#include "engine/ArchiveJob.h"
#include "engine/ArchiveListing.h"
#include "engine/JobFiles.h"
#include "engine/SevenZipCodes.h"
#include "engine/SevenZipOutput.h"
#include "engine/SourceWalker.h"
#include "engine/TProgressCallback.h"
#include "platform/SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <chrono>
#include <csignal>
#include <optional>
#include <sys/stat.h>

namespace qk {

namespace {

constexpr int kPollMs = 100;
constexpr int kNotStarted = -2;
// 7zz stops within moments of an interrupt; one that does not is killed (its output is in a work folder).
constexpr auto kKillAfter = std::chrono::seconds(10);

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QList<QByteArray> progressSwitches() {
    return {"-bsp1", "-bb1", "-bso1", "-bse2", "-sccUTF-8", "-scsUTF-8", "-spd", "-y"};
}

bool listable(const QByteArray& name) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(name);
    return !decoder.hasError() && !name.contains('\n') && !name.contains('\r');
}

SevenZipProcess::OutputHandler feeding(SevenZipOutput& output) {
    return [&output](SevenZipProcess::Channel channel, const QByteArray& bytes) {
        if (channel == SevenZipProcess::Channel::Out)
            output.feedOut(bytes);
        else
            output.feedErr(bytes);
    };
}

// The names of the items to unpack: a list file line each where one can carry the name, else the command line.
bool writeNames(QTemporaryFile& list, const QList<QByteArray>& names, QList<QByteArray>* others) {
    for (const QByteArray& name : names) {
        if (!listable(name))
            others->append(name);
        else if (list.write('"' + name + "\"\n") < 0)
            return false;
    }
    return list.flush();
}

} // namespace

struct SevenZipArchiver::Wanted {
    QByteArray name;
    qint64 size = 0;
    bool folder = false;
};

QByteArray SevenZipArchiver::passwordInput() const {
    return Password.isEmpty() ? QByteArray() : Password.toUtf8() + '\n';
}

int SevenZipArchiver::run(const QList<QByteArray>& args, const QByteArray& workingDir, const QByteArray& input,
                          const SevenZipProcess::OutputHandler& handler, const bool& stop) {
    SevenZipProcess process;
    if (!m_job.startChild(process, [&] { return process.start(args, workingDir, input); }))
        return kNotStarted;
    std::optional<std::chrono::steady_clock::time_point> stoppingSince;
    while (process.poll(kPollMs, handler)) {
        if (onGuiThread())
            QCoreApplication::processEvents();
        if (!stop && !m_job.cancelRequested())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!stoppingSince) {
            stoppingSince = now;
            // A cancel has interrupted the child already; a second interrupt would make 7zz quit on the spot.
            if (!m_job.cancelRequested()) {
                process.signal(SIGINT);
                process.signal(SIGCONT);
            }
        } else if (now - *stoppingSince > kKillAfter) {
            process.signal(SIGKILL);
        }
    }
    m_job.detachChild();
    return process.exitCode();
}

int SevenZipArchiver::resultOf(int exitCode, const SevenZipOutput& output) const {
    if (m_job.cancelRequested())
        return SevenZipCode::Cancelled;
    if (output.errorCode() != SevenZipCode::Success)
        return output.errorCode();
    if (exitCode == kNotStarted)
        return SevenZipCode::FileError;
    return SevenZipCodeOfExit(exitCode, false, output.passwordAsked());
}

int SevenZipArchiver::report(int code, const SevenZipOutput* output, const QString& message, const QString& file) {
    m_job.setResult(code);
    TProgressCallback* sink = m_job.sink();
    if (!sink || code == SevenZipCode::Success)
        return code;
    bool told = false;
    if (output && code != SevenZipCode::Cancelled) {
        for (const SevenZipOutput::Error& e : output->errors()) {
            sink->sZipMessage(e.code, e.code == SevenZipCode::FileError ? e.message : SevenZipCodeText(e.code), e.file);
            told = true;
        }
    }
    // "Index out of Range" is the text of code 5 only where an index was out of range.
    const QString text = !message.isEmpty()                ? message
                         : code == SevenZipCode::FileError ? QStringLiteral("File error")
                                                           : SevenZipCodeText(code);
    if (!told)
        sink->sZipMessage(code, text, file);
    return code;
}

int SevenZipArchiver::add(const QStringList& sources) {
    if (m_job.cancelRequested())
        return report(SevenZipCode::Cancelled, nullptr);
    const QString archive = absoluteClean(SZFileName);
    const QString folder = QFileInfo(archive).path();
    JobFiles files;
    const QString work = SZFileName.isEmpty() || !files.makePath(folder)
                             ? QString()
                             : files.makeWorkFolder(folder, QStringLiteral(".qk-archive-"));
    if (work.isEmpty())
        return report(SevenZipCode::FileNotCreated, nullptr, {}, archive);

    QTemporaryFile list(QDir::tempPath() + QStringLiteral("/qk-7z-list-XXXXXX"));
    const QString base = BaseFolder.isEmpty() ? QString() : absoluteClean(BaseFolder);
    SourceWalker walker(list, native(base));
    walker.exclude(work);
    walker.exclude(archive);
    if (!list.open() || !walker.walk(sources) || !list.flush())
        return report(SevenZipCode::FileError, nullptr, QStringLiteral("Cannot read folder"), walker.error());
    if (walker.fileCount() == 0)
        return report(SevenZipCode::NoFilesToAdd, nullptr);

    const QString temp = work + QStringLiteral("/archive.7z");
    QList<QByteArray> args{"a", "-t7z", "-mx=3", "-m0=LZMA:d=32k", Solid ? "-ms=on" : "-ms=off", "-mhe=off"};
    args += progressSwitches();
    if (base.isEmpty())
        args << "-spf2";
    if (!Password.isEmpty())
        args << "-p";
    args << native(temp) << '@' + native(list.fileName());
    if (!walker.otherNames().isEmpty())
        args << "--" << walker.otherNames();

    TProgressCallback* sink = m_job.sink();
    const qint64 total = walker.totalBytes();
    if (sink)
        sink->sZipPreProgress(total);
    const QByteArray prefix = base.isEmpty() ? QByteArray("/") : native(base) + '/';
    QString current;
    bool stop = false;
    SevenZipOutput output;
    output.onPercent = [&](int percent) {
        if (sink)
            sink->sZipProgress(current, total / 100 * percent + total % 100 * percent / 100);
    };
    output.onItem = [&](char op, const QByteArray& name) {
        if (op != '+' || !sink)
            return;
        const QByteArray path = prefix + name;
        current = QFile::decodeName(path);
        struct stat st;
        sink->sZipCurrentAddFileName(current, ::stat(path.constData(), &st) == 0 ? st.st_size : 0);
    };
    output.onFirstError = [&] { stop = true; };
    const int exitCode =
        run(args, base.isEmpty() ? QByteArray("/") : native(base), passwordInput(), feeding(output), stop);
    output.finish();

    int code = resultOf(exitCode, output);
    // A name that vanished after the walk can leave 7zz without a word; what it found must be what it was given.
    if (code == SevenZipCode::Success && output.filesToAdd() != walker.fileCount())
        code = SevenZipCode::FileNotFound;
    if (code == SevenZipCode::Success) {
        ::chmod(native(temp).constData(), 0600);
        code = files.placeFile(temp, archive);
    }
    if (code == SevenZipCode::Success)
        files.commit();
    return report(code, &output, {}, archive);
}

int SevenZipArchiver::listItems(const std::function<void(const ArchiveItem&)>& onItem, qint64* count,
                                SevenZipOutput& output) {
    ArchiveListing listing(onItem);
    const QList<QByteArray> args{"l",     "-slt",  "-sccUTF-8", "-bsp0",
                                 "-bso1", "-bse2", "-spd",      native(absoluteClean(SZFileName))};
    const bool stop = false;
    const int exitCode = run(
        args, QByteArray("/"), {},
        [&](SevenZipProcess::Channel channel, const QByteArray& bytes) {
            if (channel == SevenZipProcess::Channel::Out)
                listing.feed(bytes);
            else
                output.feedErr(bytes);
        },
        stop);
    listing.finish();
    output.finish();
    *count = listing.count();
    return resultOf(exitCode, output);
}

int SevenZipArchiver::list() {
    if (m_job.cancelRequested())
        return -report(SevenZipCode::Cancelled, nullptr);
    TProgressCallback* sink = m_job.sink();
    SevenZipOutput output;
    qint64 count = 0;
    const int code = listItems(
        [sink](const ArchiveItem& item) {
            if (sink)
                sink->sZiplistfileEvent(item);
        },
        &count, output);
    report(code, &output, {}, SZFileName);
    return code == SevenZipCode::Success ? int(count) : -code;
}

int SevenZipArchiver::extract(const QString& folder) {
    return unpack(folder, nullptr);
}

int SevenZipArchiver::extractItems(const QList<int>& indices, const QString& folder) {
    return unpack(folder, &indices);
}

int SevenZipArchiver::unpack(const QString& folder, const QList<int>* indices) {
    if (m_job.cancelRequested())
        return report(SevenZipCode::Cancelled, nullptr);
    const QString archive = absoluteClean(SZFileName);
    const QString base = absoluteClean(folder);

    // A fresh listing maps indices to names and shows every name before anything is written.
    const QSet<int> chosen = indices ? QSet<int>(indices->cbegin(), indices->cend()) : QSet<int>();
    std::vector<Wanted> wanted;
    QString unsafe;
    qint64 count = 0;
    SevenZipOutput listOutput;
    int code = listItems(
        [&](const ArchiveItem& item) {
            if (indices && !chosen.contains(int(item.index)))
                return;
            if (!ArchiveListing::isSafeName(item.rawName) || item.isLink)
                unsafe = item.name;
            wanted.push_back({item.rawName, item.size, item.isFolder()});
        },
        &count, listOutput);
    if (code != SevenZipCode::Success)
        return report(code, &listOutput, {}, archive);
    if (indices && std::any_of(indices->cbegin(), indices->cend(), [&](int i) { return i < 0 || i >= count; }))
        return report(SevenZipCode::FileError, nullptr, SevenZipCodeText(SevenZipCode::FileError), archive);
    if (!unsafe.isEmpty())
        return report(SevenZipCode::FileError, nullptr, QStringLiteral("Unsafe item name"), unsafe);

    JobFiles files;
    const bool inPlace = base == QLatin1String("/");
    // In place, items go back all over the disk; the work folder then lives in the program's own data folder.
    const QString stageParent = inPlace ? SpecialFolders::appData() + QLatin1Char('/') + AppName : base;
    const bool ready = inPlace ? SpecialFolders::makePrivatePath(stageParent) : files.makePath(base);
    const QString stage = ready ? files.makeWorkFolder(stageParent, QStringLiteral(".qk-extract-")) : QString();
    if (stage.isEmpty())
        return report(SevenZipCode::FileNotCreated, nullptr, {}, base);

    QList<QByteArray> args{"x", "-aoa", "-o" + native(stage)};
    args += progressSwitches();
    args << native(archive);
    QTemporaryFile list(QDir::tempPath() + QStringLiteral("/qk-7z-list-XXXXXX"));
    if (indices) {
        QList<QByteArray> names, others;
        for (const Wanted& w : wanted)
            names.append(w.name);
        if (!list.open() || !writeNames(list, names, &others))
            return report(SevenZipCode::FileError, nullptr, list.errorString());
        args << '@' + native(list.fileName());
        if (!others.isEmpty())
            args << "--" << others;
    }

    TProgressCallback* sink = m_job.sink();
    QHash<QByteArray, qint64> sizes;
    qint64 total = 0;
    for (const Wanted& w : wanted) {
        sizes.insert(w.name, w.size);
        total += w.size;
    }
    if (sink)
        sink->sZipPreProgress(total);
    QString current;
    bool stop = false;
    SevenZipOutput output;
    output.onPercent = [&](int percent) {
        if (sink)
            sink->sZipProgress(current, total / 100 * percent + total % 100 * percent / 100);
    };
    output.onItem = [&](char op, const QByteArray& name) {
        if (op != '-' || !sink)
            return;
        current = joinPath(base, QFile::decodeName(name));
        sink->sZipCurrentExtraFileName(current, sizes.value(name));
    };
    // Nothing is kept from a failing extraction, so the first error ends it.
    output.onFirstError = [&] { stop = true; };
    const int exitCode = run(args, native(stage), passwordInput(), feeding(output), stop);
    output.finish();

    code = resultOf(exitCode, output);
    if (code == SevenZipCode::Success)
        code = place(wanted, stage, base, files);
    if (code == SevenZipCode::Success)
        files.commit();
    return report(code, &output, {}, archive);
}

int SevenZipArchiver::place(const std::vector<Wanted>& wanted, const QString& stage, const QString& base,
                            JobFiles& files) {
    QSet<QByteArray> placed;
    for (const Wanted& w : wanted) {
        if (!m_job.waitWhilePaused())
            return SevenZipCode::Cancelled;
        const QString name = QFile::decodeName(w.name);
        const QString dest = joinPath(base, name);
        if (w.folder) {
            if (!files.makePath(dest))
                return SevenZipCode::FileNotCreated;
            continue;
        }
        if (placed.contains(w.name))
            continue; // the same name twice in one archive: 7zz kept the last
        const QString staged = joinPath(stage, name);
        struct stat st;
        if (::lstat(native(staged).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return SevenZipCode::FileNotFound;
        if (!files.makePath(QFileInfo(dest).path()))
            return SevenZipCode::FileNotCreated;
        const int code = files.placeFile(staged, dest);
        if (code != SevenZipCode::Success)
            return code;
        placed.insert(w.name);
    }
    return SevenZipCode::Success;
}

} // namespace qk
