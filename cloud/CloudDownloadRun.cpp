/*
 * Lists a cloud selection, weighs its total size against the free space, then fetches the files in
 * order on the run's own thread. Each network call is asynchronous and is waited out in a local
 * event loop, which also lets in the call that Cancel queues from another thread. A file passes
 * through download, which makes its folder and may try a second time, and fetchInto, which writes
 * and renames it. Progress leaves through queued closures that carry their own copies of the
 * sink's functions.
 */
#include "cloud/CloudDownloadRun.h"

#include "cloud/CloudFileStream.h"
#include "cloud/CloudPaths.h"
#include "core/AppContext.h"
#include "engine/WorkLeftovers.h"
#include "platform/Drives.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr int kClosingCheckMs = 250;
constexpr int kWorkNameAttempts = 100;
// Said as the backup run says it of a file it cannot write.
const QString kNameTooLong = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));

} // namespace

CloudDownloadRun::CloudDownloadRun(std::unique_ptr<CloudService> service, const QList<QSslCertificate>& authorities,
                                   const QString& destination, const QString& runFolder, Sink sink)
    : m_service(std::move(service)), m_authorities(authorities), m_destination(destination), m_runFolder(runFolder),
      m_sink(std::move(sink)) {}

CloudDownloadRun::~CloudDownloadRun() = default;

void CloudDownloadRun::Cancel() {
    m_cancelled = true;
    std::lock_guard lock(m_contextLock);
    // m_abortInFlight belongs to the run's thread, so the abort is queued there rather than called
    // from here. Holding the lock keeps Execute from clearing m_context, and so from destroying
    // the object, while the call is being posted.
    if (m_context)
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                if (m_abortInFlight)
                    m_abortInFlight();
            },
            Qt::QueuedConnection);
}

// Only the end of the transfer quits the loop, so a caller connects its finished signal to quit
// first and stays away if the transfer is already over. A Cancel that falls between the caller's
// check and exec is not lost: the loop delivers its queued call once m_abortInFlight is set.
void CloudDownloadRun::await(QEventLoop& loop, const std::function<void()>& abort) {
    m_abortInFlight = abort;
    m_inFlight = true;
    // A program that is closing ends the transfer as Cancel does, rather than keep the close waiting on it.
    QTimer closing;
    QObject::connect(&closing, &QTimer::timeout, &loop, [&] {
        if (appContext().ShuttingDown) {
            m_cancelled = true;
            abort();
        }
    });
    closing.start(kClosingCheckMs);
    loop.exec();
    m_inFlight = false;
    m_abortInFlight = nullptr;
}

CloudHttp::Reply CloudDownloadRun::fetchListing(CloudHttp& http, const QNetworkRequest& request) {
    CloudHttp::Reply result;
    // Nothing is sent once cancelled. The Network failure is only a placeholder, because Execute
    // reports Cancelled whenever the flag is set.
    if (m_cancelled) {
        result.failure = CloudHttp::Failure::Network;
        return result;
    }
    QNetworkReply* reply = http.get(request);
    QEventLoop loop;
    QByteArray listing;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray piece = reply->readAll();
        // Listing bytes count as well, so the stall watch sees movement before the first file
        // starts.
        m_bytes += piece.size();
        listing += piece;
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        await(loop, [reply] { reply->abort(); });
    // Listings are small: the whole answer is what the caller reads.
    result = CloudHttp::outcome(reply);
    // The pieces readyRead took are gone from the reply, so they go in front of whatever outcome
    // still found there.
    result.body = listing + result.body;
    reply->deleteLater();
    return result;
}

CloudHttp::Reply CloudDownloadRun::fetchFile(CloudFileStream& stream, const QNetworkRequest& request, QIODevice& file,
                                             const QString& name) {
    if (m_cancelled) {
        CloudHttp::Reply result;
        result.failure = CloudHttp::Failure::Network;
        return result;
    }
    QEventLoop loop;
    int lastPercent = -1;
    QObject::connect(&stream, &CloudFileStream::received, &loop, [&](qint64 piece, qint64 soFar, qint64 total) {
        m_bytes += piece;
        if (total <= 0)
            return;
        const int percent = int(soFar * 100 / total);
        // Only a new whole percentage is queued, which spares the GUI thread a call for every
        // piece received.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        TThread::Queue([sink = m_sink.file, name, percent] {
            // The last stretch is shown as full: 95 stays 95, while 96 to 99 already read 100.
            if (sink)
                sink(name, percent >= 96 ? 100 : percent);
        });
    });
    QObject::connect(&stream, &CloudFileStream::finished, &loop, &QEventLoop::quit);
    stream.start(request, &file);
    if (!stream.isFinished())
        await(loop, [&stream] { stream.abort(); });
    return stream.result();
}

CloudDownloadRun::Outcome CloudDownloadRun::fetchInto(CloudHttp& http, CloudFileStream& stream,
                                                      const CloudDownloadItem& item, const QString& target,
                                                      CloudHttp::Reply& reply, QString& passedOver) {
    // The file arrives under a hidden name of its own, made only where no file has it: "<name>.part" could be
    // another file of the listing, and could be too long where the name itself still fits. Paths go by their bytes:
    // the destination's folder name need not be UTF-8.
    const QByteArray folder = FileName::encode(QFileInfo(target).absolutePath());
    // The folder is noted before the work file exists, so a program killed at any later moment
    // leaves its file in a place already on record.
    if (m_workPlace->setFolder(folder) != 0)
        return Outcome::WriteFailed;
    QByteArray work;
    int fd = -1;
    int attempts = 0;
    // O_EXCL makes open fail with EEXIST on a taken name, and only that error draws another name,
    // for 100 tries at most. Any other error ends the loop at once.
    do {
        work = folder + '/' + FileCopy::newWorkFileName();
        fd = ::open(work.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EEXIST && ++attempts < kWorkNameAttempts);
    if (fd < 0)
        return Outcome::WriteFailed;
    QFile file;
    // QFile owns the descriptor only once this open succeeds, so the failure path closes it by
    // hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(work.constData());
        return Outcome::WriteFailed;
    }
    const QString name = item.relative.value(item.relative.size() - 1);
    TThread::Queue([sink = m_sink.file, name] {
        if (sink)
            sink(name, 0);
    });
    reply = fetchFile(stream, m_service->fileRequest(http, item), file, name);
    // Flushing before the close brings a full disk to light here, and lets the size count the
    // buffered tail.
    const bool flushed = file.flush();
    const qint64 arrived = file.size();
    file.close();
    if (m_cancelled) {
        ::unlink(work.constData());
        return Outcome::Cancelled;
    }
    if (!reply.ok() || !flushed) {
        ::unlink(work.constData());
        // Status -1 and a failed flush count as trouble with writing. Everything else becomes
        // NoNetwork, the one outcome that download may try again.
        return reply.status == -1 || !flushed ? Outcome::WriteFailed : Outcome::NoNetwork;
    }
    if (arrived < item.bytes) {
        // A body that only the end of the connection frames looks whole when the connection is cut: the listing
        // knows better.
        ::unlink(work.constData());
        // Network rather than Http keeps Execute from taking this for a refused file, so a short
        // body stops the run even with skipRefusedFiles.
        reply.failure = CloudHttp::Failure::Network;
        reply.statusText = QStringLiteral("The connection closed after %1 of %2 bytes").arg(arrived).arg(item.bytes);
        return Outcome::NoNetwork;
    }
    // Replaces a file of the same name in one step, as a later file of one path does.
    if (::rename(work.constData(), FileName::encode(target).constData()) != 0) {
        // Kept aside because unlink may overwrite errno. A file name that is too long shows up
        // only at the rename, since the work file has a name of its own.
        const int error = errno;
        ::unlink(work.constData());
        if (error != ENAMETOOLONG)
            return Outcome::WriteFailed;
        passedOver = kNameTooLong;
    }
    return Outcome::Done;
}

CloudDownloadRun::Outcome CloudDownloadRun::download(CloudHttp& http, CloudFileStream& stream,
                                                     const CloudDownloadItem& item, CloudHttp::Reply& reply,
                                                     QString& passedOver) {
    const std::optional<QString> target = pathBelow(m_runFolder, item.relative);
    if (!target)
        return Outcome::Done; // listed as unsafe already; never written
    if (!FileTree::makePath(FileName::encode(QFileInfo(*target).absolutePath()))) {
        // This relies on makePath leaving errno as the failing call set it: a name that is too
        // long costs one file, any other error ends the run.
        if (errno != ENAMETOOLONG)
            return Outcome::WriteFailed;
        passedOver = kNameTooLong;
        return Outcome::Done;
    }
    m_service->beforeFile(http);
    Outcome one = fetchInto(http, stream, item, *target, reply, passedOver);
    // The second try builds its request afresh inside fetchInto, after the renewal, and makes a
    // new work file because the first try removed its own. There is no third.
    if (one == Outcome::NoNetwork && reply.rejected() && !m_cancelled && m_service->renewAfterRefusal(http))
        one = fetchInto(http, stream, item, *target, reply, passedOver);
    return one;
}

void CloudDownloadRun::Execute() {
    CloudHttp http(m_authorities);
    http.setInactivityLimit(inactivityLimitMs);
    CloudFileStream stream;
    WorkPlace workPlace(WorkKind::Copy);
    m_workPlace = &workPlace;
    // Made inside Execute so that it belongs to the run's thread, which is where calls queued to
    // it then run.
    QObject context;
    {
        std::lock_guard lock(m_contextLock);
        m_context = &context;
    }
    // Every way out of Execute passes through here. It withdraws the context under the lock before
    // that object dies, and it puts Cancelled over whatever outcome the cut transfer produced.
    auto finish = [this](Outcome outcome) {
        m_workPlace = nullptr;
        std::lock_guard lock(m_contextLock);
        m_context = nullptr;
        m_outcome = m_cancelled ? Outcome::Cancelled : outcome;
    };

    QList<CloudDownloadItem> items;
    const CloudService::Fetch listFetch = [&](const QNetworkRequest& request) { return fetchListing(http, request); };
    if (!m_service->listSelection(http, listFetch, items) || m_cancelled)
        return finish(Outcome::NoNetwork);

    qint64 need = 0;
    for (const CloudDownloadItem& item : items)
        need += item.bytes;
    quint64 freeBytes = 0;
    if (!Drives::freeSpace(m_destination, freeBytes))
        return finish(Outcome::NotReady);
    // The sign is tested first because a negative sum turned unsigned would exceed any free space.
    // A need equal to the free space still passes.
    if (need > 0 && quint64(need) > freeBytes)
        return finish(Outcome::NoRoom);

    const int total = int(items.size());
    TThread::Queue([sink = m_sink.files, total] {
        if (sink)
            sink(0, total);
    });
    for (int i = 0; i < total; ++i) {
        if (m_cancelled || appContext().ShuttingDown)
            return finish(Outcome::Cancelled);
        CloudHttp::Reply reply;
        QString passedOver;
        const Outcome one = download(http, stream, items[i], reply, passedOver);
        // Only an error answer from the service can be passed over; a broken connection would hit
        // the next file too, so it ends the run.
        const bool refused = one == Outcome::NoNetwork && reply.failure == CloudHttp::Failure::Http;
        if (refused && skipRefusedFiles)
            passedOver = reply.statusText;
        if (!passedOver.isEmpty()) {
            TThread::Queue([sink = m_sink.skipped, name = items[i].relative.join(QLatin1Char('/')), passedOver] {
                if (sink)
                    sink(name, passedOver);
            });
        } else if (one != Outcome::Done) {
            return finish(one);
        }
        // Files passed over are counted as well, so the count still reaches the total: with three
        // files and the second refused, the window hears 1, 2 and 3 of 3.
        TThread::Queue([sink = m_sink.files, done = i + 1, total] {
            if (sink)
                sink(done, total);
        });
    }
    finish(Outcome::Done);
}

} // namespace qk
