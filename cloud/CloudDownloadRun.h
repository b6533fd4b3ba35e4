#pragma once
// One cloud download run, for either service: the service lists what the user picked, the run checks the room on
// the destination and fetches the files one by one, streaming each to a hidden work file and renaming it once
// whole (no shorter than listed). The folder of the work file is noted while the file arrives, so that what a download
// killed with the program left goes at the next start.
// It runs on its own thread with its own network client; the window hears of it through the sink, on the GUI
// thread. Cancel cuts the transfer in flight; a file that did not arrive whole leaves nothing behind.

#include "cloud/CloudHttp.h"
#include "platform/Thread.h"

class QEventLoop;

#include <QNetworkRequest>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qk {

class CloudFileStream;
class WorkPlace;

struct CloudDownloadItem {
    QStringList relative; // the file's place below the run folder, one safe name a component
    QString source;       // what the service needs to fetch it (a path or an id)
    qint64 bytes = 0;
};

class CloudService {
public:
    using Fetch = std::function<CloudHttp::Reply(const QNetworkRequest&)>;
    virtual ~CloudService() = default;
    // On the run's thread: fills `items` with every file below the pick; false when a listing failed.
    virtual bool listSelection(CloudHttp& http, const Fetch& fetch, QList<CloudDownloadItem>& items) = 0;
    virtual QNetworkRequest fileRequest(CloudHttp& http, const CloudDownloadItem& item) = 0;
    // Before each file, on the run's thread: a service whose credentials run out renews them here.
    virtual void beforeFile(CloudHttp& http) { Q_UNUSED(http); }
    // After the service refused a file's credentials: true when they were renewed and the file is worth one more
    // try.
    virtual bool renewAfterRefusal(CloudHttp& http) {
        Q_UNUSED(http);
        return false;
    }
};

class CloudDownloadRun : public TThread {
public:
    enum class Outcome { Done, Cancelled, NoNetwork, NoRoom, NotReady, WriteFailed };

    // Called on the GUI thread.
    struct Sink {
        std::function<void(int done, int total)> files;
        std::function<void(const QString& name, int percent)> file;
        // A file passed over: one the service would not hand out (only with skipRefusedFiles), or one whose name the
        // destination cannot hold.
        std::function<void(const QString& name, const QString& why)> skipped;
    };

    CloudDownloadRun(std::unique_ptr<CloudService> service, const QList<QSslCertificate>& authorities,
                     const QString& destination, const QString& runFolder, Sink sink);
    ~CloudDownloadRun() override;

    // GUI thread: no further file starts and the transfer in flight is cut.
    void Cancel();
    Outcome outcome() const { return m_outcome; }
    // Bytes received in this run, and whether a request is in flight: what the stall watch samples.
    qint64 bytesReceived() const { return m_bytes; }
    bool inFlight() const { return m_inFlight; }

    // Tests shorten the client's inactivity limit.
    int inactivityLimitMs = CloudHttp::kInactivityLimitMs;
    // A file the service answers with an error is passed over and the run goes on; without it the run stops.
    bool skipRefusedFiles = false;

protected:
    void Execute() override;

private:
    // Runs `loop` until the transfer in flight ends; Cancel and a closing program end it through `abort`.
    void await(QEventLoop& loop, const std::function<void()>& abort);
    CloudHttp::Reply fetchListing(CloudHttp& http, const QNetworkRequest& request);
    CloudHttp::Reply fetchFile(CloudFileStream& stream, const QNetworkRequest& request, QIODevice& file,
                               const QString& name);
    // Done, or why the file did not arrive; `reply` tells a service's error answer from a failed connection.
    // Done with `passedOver` set: the file cannot be written here (its name is too long) and the run goes on.
    Outcome download(CloudHttp& http, CloudFileStream& stream, const CloudDownloadItem& item, CloudHttp::Reply& reply,
                     QString& passedOver);
    Outcome fetchInto(CloudHttp& http, CloudFileStream& stream, const CloudDownloadItem& item, const QString& target,
                      CloudHttp::Reply& reply, QString& passedOver);

    std::unique_ptr<CloudService> m_service;
    QList<QSslCertificate> m_authorities;
    QString m_destination;
    QString m_runFolder;
    Sink m_sink;
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_bytes{0};
    std::atomic<bool> m_inFlight{false};
    Outcome m_outcome = Outcome::Done;
    // The object on the run's thread through which Cancel reaches the reply in flight.
    std::mutex m_contextLock;
    QObject* m_context = nullptr;
    // On the run's thread: ends the transfer in flight.
    std::function<void()> m_abortInFlight;
    // On the run's thread, while it runs: where its work files are made.
    WorkPlace* m_workPlace = nullptr;
};

} // namespace qk
