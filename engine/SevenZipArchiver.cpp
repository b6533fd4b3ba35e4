#include "engine/SevenZipArchiver.h"

#include "core/AppContext.h"
#include "engine/ArchiveJob.h"
#include "engine/ArchiveListing.h"
#include "engine/JobFiles.h"
#include "engine/SevenZipCodes.h"
#include "engine/SevenZipOutput.h"
#include "engine/SourceWalker.h"
#include "engine/TProgressCallback.h"
#include "engine/WorkLeftovers.h"
#include "platform/FileName.h"
#include "platform/SpecialFolders.h"
#include "platform/Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace qk {

bool ExistingIsAsNew(qint64 existingSecs, qint64 storedSecs) {
    // Floor division, so times before 1970 fall on the same steps.
    const auto step = [](qint64 secs) { return secs >= 0 ? secs / 2 : (secs - 1) / 2; };
    return step(existingSecs) >= step(storedSecs);
}

namespace {

constexpr int kPollMs = 100;
constexpr int kNotStarted = -2;
// 7zz stops within moments of an interrupt; one that does not is killed (its output is in a work folder).
constexpr auto kKillAfter = std::chrono::seconds(10);

QByteArray native(const QString& path) {
    return FileName::encode(path);
}

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QByteArray joinNative(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Whether name lies below one of the names (as a path, "a/b" below "a").
bool belowAny(const QByteArray& name, const QSet<QByteArray>& names) {
    for (qsizetype slash = name.indexOf('/'); slash > 0; slash = name.indexOf('/', slash + 1))
        if (names.contains(name.left(slash)))
            return true;
    return false;
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// List files are read as the system's multibyte text (-scsWIN), the same way as the command line: with the child's
// UTF-8 locale every valid name comes through as it is, and a name with bytes that are not UTF-8 too, where
// -scsUTF-8 refuses the whole list.
// Without item lines (-bb0) the progress figure names the file in hand instead.
QList<QByteArray> progressSwitches(bool itemLines = true) {
    return {"-bsp1", itemLines ? "-bb1" : "-bb0", "-bso1", "-bse2", "-sccUTF-8", "-scsWIN", "-spd", "-y"};
}

bool listable(const QByteArray& name) {
    return !name.contains('\n') && !name.contains('\r');
}

// "errno=13 : Permission denied" gives "Permission denied".
QString withoutErrno(const QString& message) {
    return message.startsWith(QLatin1String("errno=")) ? message.section(QStringLiteral(" : "), 1) : message;
}

// 7zz passes over a missing name with wildcard characters without a word, even with -spd.
bool hasWildcard(const QByteArray& name) {
    return name.contains('*') || name.contains('?');
}

// The names the walk gave 7zz in its list file, as full paths.
QList<QByteArray> givenNames(QIODevice& list, const QByteArray& prefix) {
    QList<QByteArray> names;
    if (list.seek(0)) {
        while (!list.atEnd()) {
            QByteArray line = list.readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (line.size() >= 2) {
                const QByteArray name = line.mid(1, line.size() - 2);
                names.append(name.startsWith('/') ? name : prefix + name);
            }
        }
    }
    return names;
}

// Whether path is one of the paths or lies below one of them.
bool atOrBelowAny(const QByteArray& path, const QSet<QByteArray>& paths) {
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf('/', end - 1))
        if (paths.contains(path.left(end)))
            return true;
    return false;
}

SevenZipProcess::OutputHandler feeding(SevenZipOutput& output) {
    return [&output](SevenZipProcess::Channel channel, const QByteArray& bytes) {
        if (channel == SevenZipProcess::Channel::Out)
            output.feedOut(bytes);
        else
            output.feedErr(bytes);
    };
}

// A list of names for 7zz, made by its bytes inside the job's work folder, whose name need not be UTF-8; whatever a
// killed job leaves goes with that folder. Removed when done with.
class ListFile {
public:
    ListFile(const QByteArray& folder, const QByteArray& prefix) : m_path(folder + '/' + prefix + "XXXXXX") {
        const int fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        m_error = fd < 0 ? errno : 0;
        if (fd >= 0 && !m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            m_error = EIO;
            ::close(fd);
        }
        if (m_error && fd >= 0)
            ::unlink(m_path.constData());
    }
    ~ListFile() {
        m_file.close();
        if (m_error == 0)
            ::unlink(m_path.constData());
    }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    bool isOpen() const { return m_error == 0; }
    QFile& file() { return m_file; }
    const QByteArray& path() const { return m_path; }
    QString errorString() const { return m_error ? QString::fromLocal8Bit(::strerror(m_error)) : m_file.errorString(); }

private:
    QByteArray m_path;
    QFile m_file;
    int m_error = 0;
};

// The names of the items to unpack: a list file line each where one can carry the name, else the command line.
bool writeNames(QFile& list, const QList<QByteArray>& names, QList<QByteArray>* others) {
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
    bool link = false;
    QByteArray target; // a link's target text
};

QByteArray SevenZipArchiver::passwordInput() const {
    return Password.isEmpty() ? QByteArray() : Password.toUtf8() + '\n';
}

int SevenZipArchiver::run(const QList<QByteArray>& args, const QByteArray& workingDir, const QByteArray& input,
                          const SevenZipProcess::OutputHandler& handler, const bool& stop) {
    m_startFailure.clear();
    SevenZipProcess process;
    if (!m_job.startChild(process, [&] { return process.start(args, workingDir, input); })) {
        if (process.startError() != 0)
            m_startFailure = SevenZipProcess::startFailureText(process.startError());
        return kNotStarted;
    }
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

// 7zz ends with exit code 1 after warnings about items it could not read (at its scan or while reading them) and
// writes the archive without them. Such a job succeeds with those items skipped; anything else is a failure.
int SevenZipArchiver::resultWithSkips(int exitCode, const SevenZipOutput& output, const SourceWalker& walker,
                                      QIODevice& list, const QByteArray& prefix, const QSet<QByteArray>& taken,
                                      QList<SevenZipOutput::Error>* skipped) const {
    if (m_job.cancelRequested() || (exitCode != 0 && exitCode != 1) || output.filesToAdd() < 0)
        return resultOf(exitCode, output);
    QSet<QByteArray> warned;
    for (const SevenZipOutput::Error& e : output.errors()) {
        if (!e.warning || e.rawFile.isEmpty())
            return resultOf(exitCode, output);
        if (!warned.contains(e.rawFile)) {
            warned.insert(e.rawFile);
            skipped->append(e);
        }
    }
    // Every name 7zz did not find at its scan must be one it warned about (a vanished folder stands for all the
    // names below it) or one it passed over without a word, which is then told as gone.
    const qint64 notFound = walker.fileCount() - output.filesToAdd();
    if (notFound == 0)
        return SevenZipCode::Success;
    qint64 accounted = -output.unopened();
    for (const QByteArray& path : givenNames(list, prefix)) {
        if (atOrBelowAny(path, warned)) {
            ++accounted;
        } else if (hasWildcard(path) && !taken.contains(path)) {
            skipped->append({SevenZipCode::FileNotFound, QString::fromLocal8Bit(::strerror(ENOENT)),
                             FileName::decode(path), path, true, ENOENT});
            ++accounted;
        }
    }
    return accounted == notFound ? SevenZipCode::Success : SevenZipCode::FileNotFound;
}

int SevenZipArchiver::report(int code, const SevenZipOutput* output, const QString& message, const QString& file) {
    m_job.setResult(code);
    TProgressCallback* sink = m_job.sink();
    if (!sink || code == SevenZipCode::Success)
        return code;
    bool told = false;
    if (output && code != SevenZipCode::Cancelled) {
        for (const SevenZipOutput::Error& e : output->errors()) {
            // An error that names no file (a system error while writing) is about the job's own file.
            sink->sZipMessage(e.code, e.code == SevenZipCode::FileError ? e.message : SevenZipCodeText(e.code),
                              e.file.isEmpty() ? file : e.file);
            told = true;
        }
    }
    // "Index out of Range" is the text of code 5 only where an index was out of range.
    const QString text = !message.isEmpty()                ? message
                         : !m_startFailure.isEmpty()       ? m_startFailure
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
    // Noted until the job's files are gone. A backup's work folder lies in the run's own, which the next run of the
    // task removes.
    WorkPlace workPlace(WorkKind::Archive);
    const bool noted = m_job.kind() == ArchiveJob::Kind::Backup || workPlace.setFolder(native(folder)) == 0;
    JobFiles files;
    const QString work = !noted || SZFileName.isEmpty() || !files.makePath(native(folder))
                             ? QString()
                             : FileName::decode(files.makeWorkFolder(native(folder), WorkPrefix(WorkKind::Archive)));
    if (work.isEmpty())
        return report(SevenZipCode::FileNotCreated, nullptr, {}, archive);

    // Inside the job's work folder rather than in the shared temporary folder or beside the archive.
    ListFile listFile(native(work), ".qk-list-");
    if (!listFile.isOpen())
        return report(SevenZipCode::FileNotCreated, nullptr, {}, archive);
    QFile& list = listFile.file();
    const QString base = BaseFolder.isEmpty() ? QString() : absoluteClean(BaseFolder);
    SourceWalker walker(list, native(base));
    walker.exclude(work);
    walker.exclude(archive);
    walker.exclude(FileName::decode(listFile.path()));
    walker.keepSourceLinks(KeepSourceLinks);
    walker.skipUnreadable(SkipUnreadable);
    if (!walker.walk(sources) || !list.flush())
        return report(SevenZipCode::FileError, nullptr, walker.errorMessage(), walker.error());
    TProgressCallback* sink = m_job.sink();
    if (sink)
        for (const SourceWalker::Skipped& skipped : walker.skipped())
            sink->sZipSkipped(skipped.path, skipped.error,
                              skipped.message.isEmpty() ? QString::fromLocal8Bit(::strerror(skipped.error))
                                                        : skipped.message);
    if (walker.fileCount() == 0)
        return report(SevenZipCode::NoFilesToAdd, nullptr);

    const QString temp = work + QStringLiteral("/archive.7z");
    // -snl: a symbolic link is stored as the link, so that unpacking can make it again.
    QList<QByteArray> args{"a", "-t7z", "-mx=3", "-m0=LZMA:d=32k", Solid ? "-ms=on" : "-ms=off", "-mhe=off", "-snl"};
    args += progressSwitches();
    if (base.isEmpty())
        args << "-spf2";
    if (!Password.isEmpty())
        args << "-p";
    args << native(temp) << '@' + listFile.path();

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
    QSet<QByteArray> takenWithWildcards;
    output.onItem = [&](char op, const QByteArray& name) {
        if (op != '+')
            return;
        const QByteArray path = prefix + name;
        if (hasWildcard(path))
            takenWithWildcards.insert(path);
        if (!sink)
            return;
        current = FileName::decode(path);
        struct stat st;
        sink->sZipCurrentAddFileName(current, ::stat(path.constData(), &st) == 0 ? st.st_size : 0);
    };
    output.onError = [&](bool warning) {
        if (!warning || !SkipUnreadable)
            stop = true;
    };
    const int exitCode =
        run(args, base.isEmpty() ? QByteArray("/") : native(base), passwordInput(), feeding(output), stop);
    output.finish();

    QList<SevenZipOutput::Error> skipped;
    int code = SkipUnreadable ? resultWithSkips(exitCode, output, walker, list, prefix, takenWithWildcards, &skipped)
                              : resultOf(exitCode, output);
    // A name that vanished after the walk can leave 7zz without a word; what it found must be what it was given.
    if (!SkipUnreadable && code == SevenZipCode::Success && output.filesToAdd() != walker.fileCount())
        code = SevenZipCode::FileNotFound;
    if (code == SevenZipCode::Success && sink)
        for (const SevenZipOutput::Error& e : std::as_const(skipped))
            sink->sZipSkipped(e.file, e.systemError, withoutErrno(e.message));
    if (code == SevenZipCode::Success) {
        ::chmod(native(temp).constData(), 0600);
        code = files.placeFile(native(temp), native(archive));
    }
    if (code == SevenZipCode::Success)
        files.commit();
    return report(code, &output, {}, archive);
}

int SevenZipArchiver::listItems(const std::function<void(const ArchiveItem&)>& onItem, qint64* count,
                                SevenZipOutput& output, bool registered, const std::atomic<bool>* abandon) {
    ArchiveListing listing(onItem);
    const QList<QByteArray> args{"l",     "-slt",  "-sccUTF-8", "-bsp0",
                                 "-bso1", "-bse2", "-spd",      native(absoluteClean(SZFileName))};
    const auto handler = [&](SevenZipProcess::Channel channel, const QByteArray& bytes) {
        if (channel == SevenZipProcess::Channel::Out)
            listing.feed(bytes);
        else
            output.feedErr(bytes);
    };
    int exitCode = kNotStarted;
    if (registered) {
        const bool stop = false;
        exitCode = run(args, QByteArray("/"), {}, handler, stop);
    } else {
        SevenZipProcess process;
        if (process.start(args, QByteArray("/"), {})) {
            while (process.poll(kPollMs, handler))
                if (m_job.cancelRequested() || (abandon && *abandon))
                    process.signal(SIGKILL);
            exitCode = process.exitCode();
        }
    }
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
    const QByteArray archive = native(absoluteClean(SZFileName));
    if (Keep)
        Keep->begin(archive);
    const int code = listItems(
        [sink, keep = Keep](const ArchiveItem& item) {
            if (keep)
                keep->add(item);
            if (sink)
                sink->sZiplistfileEvent(item);
        },
        &count, output);
    if (Keep && code == SevenZipCode::Success)
        Keep->finish(archive);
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

    // A fresh listing maps indices to names and shows every name before anything is placed. A whole archive is
    // listed while 7zz unpacks it into the work folder, which is private to the job and never placed from before
    // the listing found every name safe: the listing then costs no time of its own.
    const QSet<int> chosen = indices ? QSet<int>(indices->cbegin(), indices->cend()) : QSet<int>();
    std::vector<Wanted> wanted;
    QSet<QByteArray> links;
    QHash<QByteArray, int> listedTimes; // of the names that may stand for a line break
    QString unsafe;
    qint64 count = 0;
    SevenZipOutput listOutput;
    int listCode = SevenZipCode::Success;
    const bool listAlongside = !indices;
    std::atomic<bool> listed{false};
    std::atomic<bool> abandonListing{false};
    const auto take = [&](const ArchiveItem& item) {
        if (item.isLink)
            links.insert(item.rawName);
        if (item.rawName.contains('_'))
            ++listedTimes[item.rawName];
        if (indices && !chosen.contains(int(item.index)))
            return;
        if (!ArchiveListing::isSafeName(item.rawName))
            unsafe = item.name;
        wanted.push_back({item.rawName, item.size, item.isFolder() && !item.isLink, item.isLink, {}});
    };
    const auto listAll = [&] {
        if (indices && Listed && Listed->describes(native(archive))) {
            Listed->replay(take);
            count = Listed->count();
        } else {
            listCode = listItems(take, &count, listOutput, !listAlongside, &abandonListing);
        }
        listed = true;
    };
    // What the listing refuses, reported; -1 when it found nothing wrong.
    const auto listingRefusal = [&]() -> int {
        if (listCode != SevenZipCode::Success)
            return report(listCode, &listOutput, {}, archive);
        if (indices && std::any_of(indices->cbegin(), indices->cend(), [&](int i) { return i < 0 || i >= count; }))
            return report(SevenZipCode::FileError, nullptr, SevenZipCodeText(SevenZipCode::FileError), archive);
        // A link is made again as a link, but nothing is ever written through one.
        for (const Wanted& w : wanted)
            if (unsafe.isEmpty() && belowAny(w.name, links))
                unsafe = FileName::decode(w.name);
        if (!unsafe.isEmpty())
            return report(SevenZipCode::FileError, nullptr, QStringLiteral("Unsafe item name"), unsafe);
        return -1;
    };
    std::thread lister;
    const auto joinLister = qScopeGuard([&] {
        if (lister.joinable()) {
            abandonListing = true;
            lister.join();
        }
    });
    if (listAlongside) {
        lister = std::thread(listAll);
    } else {
        listAll();
        if (const int refused = listingRefusal(); refused >= 0)
            return refused;
    }

    WorkPlace workPlace(WorkKind::Extract); // noted until the job's files are gone
    JobFiles files;
    const bool inPlace = base == QLatin1String("/");
    // In place, items go back all over the disk; the work folder then lives in the program's own data folder.
    const QString stageParent = inPlace ? SpecialFolders::appData() + QLatin1Char('/') + AppName : base;
    const bool ready = inPlace ? SpecialFolders::makePrivatePath(stageParent) : files.makePath(native(base));
    const bool noted = ready && workPlace.setFolder(native(stageParent)) == 0;
    const QByteArray stage =
        noted ? files.makeWorkFolder(native(stageParent), WorkPrefix(WorkKind::Extract)) : QByteArray();
    if (stage.isEmpty())
        return report(SevenZipCode::FileNotCreated, nullptr, {}, base);

    // -snl-: 7zz makes no links in the work folder (it would rewrite absolute ones); they are made when placed.
    TProgressCallback* sink = m_job.sink();
    const bool itemLines = !sink || sink->wantsEveryExtractedFile();
    QList<QByteArray> args{"x", "-aoa", "-snl-", "-o" + stage};
    args += progressSwitches(itemLines);
    args << native(archive);
    // In the work folder, so a killed job leaves nothing elsewhere; 7zz has read it before it writes any item.
    std::optional<ListFile> list;
    if (indices) {
        QList<QByteArray> names, others;
        for (const Wanted& w : wanted)
            if (!w.link)
                names.append(w.name);
        if (names.isEmpty())
            args.clear();
        else if (!list.emplace(stage, ".qk-list-").isOpen() || !writeNames(list->file(), names, &others))
            return report(SevenZipCode::FileError, nullptr, list->errorString());
        if (!args.isEmpty())
            args << '@' + list->path();
        if (!others.isEmpty())
            args << "--" << others;
    }

    QHash<QByteArray, qint64> sizes;
    // The files 7zz will write, in the order it writes them: the archive's.
    std::vector<const Wanted*> files7zz;
    qint64 total = 0;
    bool measured = false;
    bool stop = false;
    // The sizes and the order of the files, once the listing has them.
    const auto measure = [&] {
        if (measured || !listed)
            return measured;
        measured = true;
        // Nothing unpacked is kept when the listing refuses the archive.
        if (listCode != SevenZipCode::Success || !unsafe.isEmpty())
            stop = true;
        for (const Wanted& w : wanted) {
            sizes.insert(w.name, w.size);
            total += w.size;
            if (!w.folder && !w.link)
                files7zz.push_back(&w);
        }
        if (sink)
            sink->sZipPreProgress(total);
        return true;
    };
    measure();
    QString current;
    SevenZipOutput output;
    output.onPercent = [&](int percent) {
        if (sink && measure())
            sink->sZipProgress(current, total / 100 * percent + total % 100 * percent / 100);
    };
    const auto inHand = [&](const QByteArray& name, qint64 size) {
        current = FileName::decode(joinNative(native(base), name));
        sink->sZipCurrentExtraFileName(current, size);
    };
    output.onItem = [&](char op, const QByteArray& name) {
        if (op == '-' && sink && itemLines)
            inHand(name, measure() ? sizes.value(name) : 0);
    };
    qint64 lastDone = -1;
    output.onFilesDone = [&](qint64 done) {
        if (!sink || itemLines || !measure() || done == lastDone || done < 0 || done >= qint64(files7zz.size()))
            return;
        lastDone = done;
        inHand(files7zz[size_t(done)]->name, files7zz[size_t(done)]->size);
    };
    // Nothing is kept from a failing extraction, so the first error ends it.
    output.onError = [&](bool) { stop = true; };
    // Only links chosen: there is nothing for 7zz to unpack into the work folder.
    const int exitCode = args.isEmpty() ? 0 : run(args, stage, passwordInput(), feeding(output), stop);
    output.finish();
    if (lister.joinable()) {
        lister.join();
        if (const int refused = listingRefusal(); refused >= 0)
            return refused;
        measure();
    }

    int code = resultOf(exitCode, output);
    // 7zz matches the chosen names against the stored ones, so one listed with "_" for a line break is unpacked
    // only below a chosen folder whose name it finds: the others are unpacked by a pattern.
    m_moveWhole = true;
    if (code == SevenZipCode::Success && indices)
        code = unpackLineBreakNames(archive, stage, wanted);
    if (code == SevenZipCode::Success)
        code = readLinkTargets(archive, stage, wanted, output);
    m_failure = {};
    m_notPlaced = 0;
    if (code == SevenZipCode::Success)
        code = place(realNames(wanted, stage, native(base), indices != nullptr, listedTimes), stage, native(base),
                     !inPlace, files);
    m_job.setNotPlaced(m_notPlaced);
    if (code == SevenZipCode::Success)
        files.commit();
    return report(code, &output, m_failure.message, m_failure.file.isEmpty() ? archive : m_failure.file);
}

// A chosen name with a "_" that 7zz left out of the work folder, or that several chosen items share (7zz unpacks
// only one item by it), may stand for a line break: once more as a pattern, "?" in place of each "_", into the work
// folder. That also unpacks items of other names there, so nothing is then moved into place whole, only what is
// placed item by item. Every other name came out under its own name and costs no second run.
int SevenZipArchiver::unpackLineBreakNames(const QString& archive, const QByteArray& stage,
                                           const std::vector<Wanted>& wanted) {
    QHash<QByteArray, int> times;
    for (const Wanted& w : wanted)
        if (!w.link && w.name.contains('_'))
            ++times[w.name];
    QList<QByteArray> patterns;
    for (const Wanted& w : wanted) {
        struct stat st;
        const auto found = times.find(w.name);
        if (found == times.end())
            continue;
        if (*found > 1 || ::lstat(joinNative(stage, w.name).constData(), &st) != 0)
            patterns.append(QByteArray(w.name).replace('_', '?'));
        times.erase(found);
    }
    if (patterns.isEmpty())
        return SevenZipCode::Success;
    ListFile list(stage, ".qk-patterns-");
    QList<QByteArray> others;
    if (!list.isOpen() || !writeNames(list.file(), patterns, &others))
        return SevenZipCode::FileError;
    m_moveWhole = false;
    // Without -spd, so that the patterns match; what is unpacked already stays as it is.
    const QList<QByteArray> args{"x",     "-aos",      "-snl-",   "-o" + stage, "-bsp0",         "-bso0",
                                 "-bse2", "-sccUTF-8", "-scsWIN", "-y",         native(archive), '@' + list.path()};
    SevenZipOutput output;
    bool stop = false;
    output.onError = [&](bool) { stop = true; };
    const int exitCode = run(args, stage, passwordInput(), feeding(output), stop);
    output.finish();
    return resultOf(exitCode, output);
}

// A link's target is its data in the archive: one run of 7zz writes the data of every link to its standard output,
// in archive order.
int SevenZipArchiver::readLinkTargets(const QString& archive, const QByteArray& stage, std::vector<Wanted>& wanted,
                                      SevenZipOutput& output) {
    QList<QByteArray> names, others;
    qint64 expected = 0;
    for (const Wanted& w : wanted) {
        if (w.link) {
            names.append(w.name);
            expected += w.size;
        }
    }
    if (names.isEmpty())
        return SevenZipCode::Success;
    ListFile list(stage, ".qk-links-");
    if (!list.isOpen() || !writeNames(list.file(), names, &others))
        return SevenZipCode::FileError;
    QList<QByteArray> args{"x",       "-so",  "-bsp0",         "-bse2",          "-sccUTF-8",
                           "-scsWIN", "-spd", native(archive), '@' + list.path()};
    if (!others.isEmpty())
        args << "--" << others;
    QByteArray data;
    bool stop = false;
    output.onError = [&](bool) { stop = true; };
    const int exitCode = run(
        args, QByteArray("/"), passwordInput(),
        [&](SevenZipProcess::Channel channel, const QByteArray& bytes) {
            if (channel == SevenZipProcess::Channel::Err)
                output.feedErr(bytes);
            else if (data.size() <= expected)
                data += bytes;
        },
        stop);
    output.finish();
    const int code = resultOf(exitCode, output);
    if (code != SevenZipCode::Success)
        return code;
    if (data.size() != expected)
        return SevenZipCode::CrcError;
    qint64 at = 0;
    for (Wanted& w : wanted) {
        if (!w.link)
            continue;
        w.target = data.mid(at, w.size);
        at += w.size;
        if (w.target.isEmpty() || w.target.contains('\0'))
            return SevenZipCode::CrcError;
    }
    return SevenZipCode::Success;
}

// The names of the regular files directly in folder (links, folders and anything else left out); empty when it
// cannot be read.
QSet<QByteArray> SevenZipArchiver::regularFilesIn(const QByteArray& folder) {
    QSet<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            // Not every filesystem says what an entry is.
            struct stat st;
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.insert(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

bool SevenZipArchiver::keepExisting(const struct stat& item, const QByteArray& dest) {
    const ArchiveJob::Existing mode = m_job.existing();
    if (mode == ArchiveJob::Existing::Overwrite || mode == ArchiveJob::Existing::Trash)
        return false;
    struct stat existing;
    if (::lstat(dest.constData(), &existing) != 0 || S_ISDIR(existing.st_mode))
        return false;
    const bool skipped = mode == ArchiveJob::Existing::Skip;
    if (!skipped && !ExistingIsAsNew(existing.st_mtim.tv_sec, item.st_mtim.tv_sec))
        return false;
    if (TProgressCallback* sink = m_job.sink())
        sink->sZipPlaced(FileName::decode(dest), item.st_size,
                         skipped ? TProgressCallback::Placed::Skipped : TProgressCallback::Placed::Kept);
    return true;
}

int SevenZipArchiver::trashExisting(const QByteArray& dest, bool* replaced) {
    *replaced = false;
    struct stat st;
    if (m_job.existing() != ArchiveJob::Existing::Trash || ::lstat(dest.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return SevenZipCode::Success;
    QString why;
    if (!Trash::moveToTrash(dest, &why)) {
        m_failure = {QStringLiteral("Cannot move to the Trash: ") + why, FileName::decode(dest)};
        return SevenZipCode::FileNotCreated;
    }
    *replaced = true;
    return SevenZipCode::Success;
}

// 7zz lists a line break in a name as "_" (archives made before such names were refused hold some). The items of
// the work folder with a line break in their path, in a folder part or in the last one, by the path 7zz lists.
QHash<QByteArray, QList<QByteArray>> SevenZipArchiver::lineBreakPaths(const QByteArray& stage) {
    QHash<QByteArray, QList<QByteArray>> found;
    std::vector<QByteArray> folders{QByteArray()};
    while (!folders.empty()) {
        const QByteArray below = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir((below.isEmpty() ? stage : joinNative(stage, below)).constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            const QByteArray path = below.isEmpty() ? name : below + '/' + name;
            if (!listable(path)) {
                QByteArray listed = path;
                found[listed.replace('\n', '_').replace('\r', '_')].append(path);
            }
            if (folder)
                folders.push_back(path);
        }
        ::closedir(dir);
    }
    return found;
}

void SevenZipArchiver::notPlaced(const QByteArray& dest, const QString& why) {
    ++m_notPlaced;
    if (TProgressCallback* sink = m_job.sink())
        sink->sZipNotPlaced(FileName::decode(dest), why);
}

// Each listed name that may stand for a line break is given the names the work folder holds for it, and its items
// come out under those: a listed name stands for every item the work folder holds under it, each placed at its own
// name as the file or folder it is there, so one never takes another's place. Where that cannot be told (only some
// of the items that share a listed name were chosen), none of them is placed; an item 7zz did not unpack under any
// such name is not placed either. Each item not placed is told. A link keeps its listed name: 7zz read its target
// by that name, so it is the link's own.
std::vector<SevenZipArchiver::Wanted> SevenZipArchiver::realNames(const std::vector<Wanted>& wanted,
                                                                  const QByteArray& stage, const QByteArray& base,
                                                                  bool chosenOnly,
                                                                  const QHash<QByteArray, int>& listedTimes) {
    const auto mayHoldLineBreak = [](const Wanted& w) { return w.name.contains('_'); };
    if (std::none_of(wanted.cbegin(), wanted.cend(), mayHoldLineBreak))
        return wanted;
    const QHash<QByteArray, QList<QByteArray>> broken = lineBreakPaths(stage);
    QHash<QByteArray, int> chosen;
    QHash<QByteArray, int> unpacked; // of them, the items 7zz unpacks (not links)
    for (const Wanted& w : wanted) {
        if (mayHoldLineBreak(w)) {
            ++chosen[w.name];
            if (!w.link)
                ++unpacked[w.name];
        }
    }
    const QString notFound = QStringLiteral("It is not in the archive under a name that can be given back");
    std::vector<Wanted> real;
    QSet<QByteArray> done;
    for (const Wanted& w : wanted) {
        if (!mayHoldLineBreak(w)) {
            real.push_back(w);
            continue;
        }
        const bool ambiguous = chosenOnly && chosen.value(w.name) < listedTimes.value(w.name);
        if (ambiguous) {
            notPlaced(joinNative(base, w.name),
                      QStringLiteral("Another item of the archive is listed under the same name"));
            continue;
        }
        if (w.link) {
            real.push_back(w);
            continue;
        }
        if (done.contains(w.name))
            continue;
        done.insert(w.name);
        QList<QByteArray> names = broken.value(w.name);
        struct stat st;
        if (::lstat(joinNative(stage, w.name).constData(), &st) == 0)
            names.prepend(w.name);
        for (const QByteArray& name : std::as_const(names)) {
            if (::lstat(joinNative(stage, name).constData(), &st) != 0)
                continue;
            Wanted item = w;
            item.name = name;
            item.folder = S_ISDIR(st.st_mode);
            item.size = S_ISREG(st.st_mode) ? st.st_size : 0;
            real.push_back(std::move(item));
        }
        // None at all, or fewer than chosen: 7zz unpacks chosen items by their listed name, which misses one with a
        // line break. (Of a whole archive, an item stored twice under one name is unpacked once, as the last of them.)
        for (qsizetype i = names.size(); (chosenOnly || names.isEmpty()) && i < unpacked.value(w.name); ++i)
            notPlaced(joinNative(base, w.name), notFound);
    }
    return real;
}

int SevenZipArchiver::place(const std::vector<Wanted>& wanted, const QByteArray& stage, const QByteArray& base,
                            bool insideBase, JobFiles& files) {
    // The same name twice in one archive: 7zz kept the last, so the last is the one placed.
    QHash<QByteArray, size_t> last;
    for (size_t i = 0; i < wanted.size(); ++i)
        last.insert(wanted[i].name, i);
    // Folders (names) known to exist at their place as real folders, and folders moved there whole from the work
    // folder: a folder that was not there before holds nothing of the user's, so it arrives in one rename instead
    // of one per item. Items come folder by folder, so each folder on the way is looked at once.
    QSet<QByteArray> ready;
    QSet<QByteArray> moved;
    // A folder that cannot be had at its place fails the job, naming it.
    const auto blocked = [this](const QByteArray& dest, const QString& why) {
        m_failure = {why, FileName::decode(dest)};
        return SevenZipCode::FileNotCreated;
    };
    const auto prepare = [&](const QByteArray& folder) -> int {
        if (folder.isEmpty() || ready.contains(folder) || moved.contains(folder) || belowAny(folder, moved))
            return SevenZipCode::Success;
        QByteArray path;
        for (qsizetype end = 0; end >= 0;) {
            end = folder.indexOf('/', end + 1);
            const QByteArray name = end < 0 ? folder : folder.left(end);
            if (ready.contains(name))
                continue;
            const QByteArray dest = joinNative(base, name);
            struct stat st;
            if (::lstat(dest.constData(), &st) == 0) {
                // Below a chosen folder, a link already on disk would take the item elsewhere.
                if (S_ISLNK(st.st_mode) && (insideBase || ::stat(dest.constData(), &st) != 0))
                    return blocked(dest, QStringLiteral("A symbolic link is in the place of this folder"));
                if (!S_ISDIR(st.st_mode))
                    return blocked(dest, QStringLiteral("A file is in the place of this folder"));
                ready.insert(name);
                continue;
            }
            // An item that is not placed may lie in the work folder (7zz unpacked it by a name it shares): then
            // nothing is moved whole, so that it stays behind.
            if (m_moveWhole && m_notPlaced == 0 && files.placeTree(joinNative(stage, name), dest)) {
                moved.insert(name);
                return SevenZipCode::Success;
            }
            // Another filesystem, or nothing of it unpacked (only links below it): made here, filled item by item.
            if (!files.makePath(dest))
                return blocked(dest, QString::fromLocal8Bit(::strerror(errno)));
            ready.insert(name);
        }
        return SevenZipCode::Success;
    };
    // The regular files of each folder below a moved one, read once per folder: a path lookup per file would walk
    // the whole path again for every one of them.
    QHash<QByteArray, QSet<QByteArray>> regularFiles;
    const auto isRegularIn = [&](const QByteArray& parent, const QByteArray& leaf) {
        auto found = regularFiles.constFind(parent);
        if (found == regularFiles.cend())
            found = regularFiles.insert(parent, regularFilesIn(joinNative(base, parent)));
        return found->contains(leaf);
    };
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        if (!m_job.waitWhilePaused())
            return SevenZipCode::Cancelled;
        const QByteArray dest = joinNative(base, w.name);
        if (w.folder) {
            const int code = prepare(w.name);
            if (code != SevenZipCode::Success)
                return code;
            continue;
        }
        if (last.value(w.name) != i)
            continue;
        const qsizetype slash = w.name.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? w.name.left(slash) : QByteArray();
        const int prepared = prepare(parent);
        if (prepared != SevenZipCode::Success)
            return prepared;
        if (w.link) {
            // A folder moved whole may hold what 7zz made of the link; the link replaces it.
            bool replaced = false;
            int code = trashExisting(dest, &replaced);
            if (code == SevenZipCode::Success)
                code = files.placeLink(w.target, dest);
            if (code != SevenZipCode::Success)
                return code;
            if (TProgressCallback* sink = m_job.sink(); sink && replaced)
                sink->sZipPlaced(FileName::decode(dest), w.size, TProgressCallback::Placed::Replaced);
            continue;
        }
        const bool inMovedFolder = !parent.isEmpty() && (moved.contains(parent) || belowAny(parent, moved));
        const QByteArray leaf = w.name.mid(slash + 1);
        QByteArray placedAs = dest;
        qint64 size = w.size;
        bool replaced = false;
        if (inMovedFolder) {
            // Already at its place: it must be there as the regular file 7zz made.
            if (!isRegularIn(parent, leaf))
                return SevenZipCode::FileNotFound;
        } else {
            const QByteArray staged = joinNative(stage, w.name);
            struct stat st;
            if (::lstat(staged.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                return SevenZipCode::FileNotFound;
            if (keepExisting(st, placedAs))
                continue;
            int code = trashExisting(placedAs, &replaced);
            if (code == SevenZipCode::Success)
                code = files.placeFile(staged, placedAs);
            if (code != SevenZipCode::Success)
                return code;
            size = st.st_size;
        }
        if (TProgressCallback* sink = m_job.sink())
            sink->sZipPlaced(FileName::decode(placedAs), size,
                             replaced ? TProgressCallback::Placed::Replaced : TProgressCallback::Placed::Written);
    }
    return SevenZipCode::Success;
}

} // namespace qk
