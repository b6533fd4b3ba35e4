#include "encryption/cryptoTd.h"

#include "core/Log.h"
#include "engine/Crypto.h"
#include "engine/SevenZipCodes.h"
#include "engine/SourceList.h"
#include "engine/SourceSnapshot.h"
#include "engine/WorkLeftovers.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/FileName.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <mutex>
#include <sys/stat.h>

namespace qk {

namespace {

// The unit's lock: one job of this worker at a time, whichever window started it.
std::mutex g_cryptoTd;

bool existsAsAnything(const QString& path) {
    struct stat st;
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

bool isDriveRoot(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const QList<DriveInfo> drives = Drives::list();
    return std::any_of(drives.cbegin(), drives.cend(), [&](const DriveInfo& d) { return d.mountPoint == clean; });
}

} // namespace

cryptoThread::cryptoThread(Mode mode, std::shared_ptr<TProgressCallback> sink, Steps steps)
    : EncryptMode(mode == Mode::Encrypt), ExtractMode(mode == Mode::Extract), m_sink(std::move(sink)),
      m_steps(std::move(steps)),
      m_job(mode == Mode::Encrypt ? ArchiveJob::Kind::Encrypt : ArchiveJob::Kind::Decrypt, m_sink.get()) {}

cryptoThread::~cryptoThread() = default;

void cryptoThread::CancelArchive() {
    SevenZipCancel(m_job);
}

void cryptoThread::Stop(cryptoThread* const& running) {
    if (!running)
        return;
    running->CancelArchive();
    running->Terminate();
    while (running) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString cryptoThread::MakeUniqueName(const QString& path) {
    const auto taken = [](const QString& name) {
        return existsAsAnything(name) || existsAsAnything(name + QStringLiteral(".enc"));
    };
    if (!taken(path))
        return path;
    for (qint64 counter = 1;; ++counter) {
        const QString candidate = path + QLatin1Char('.') + QString::number(counter);
        if (!taken(candidate))
            return candidate;
    }
}

QString cryptoThread::EncryptedFileName(const QString& source, TDateTime stamp) {
    QString base = QDir::cleanPath(source);
    if (isDriveRoot(base)) {
        const QString name = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
        base = (base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')) +
               (name.isEmpty() ? QStringLiteral("root") : name);
    }
    // The archive's own name is always UTF-8, so that the file dialog of the decrypt window lists it: bytes of the
    // source's name that are not UTF-8 are written as \xNN there. The items inside keep their names' bytes.
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    base = base.left(slash + 1) + FileName::readable(base.mid(slash + 1));
    base += FormatDateTime(QStringLiteral("_yyyy-mm-dd_hh-nn-ss"), stamp);
    return MakeUniqueName(base) + QStringLiteral(".enc");
}

void cryptoThread::Execute() {
    std::lock_guard lock(g_cryptoTd);
    RemoveWorkLeftovers(EncryptMode ? WorkKind::Archive : WorkKind::Extract);
    if (EncryptMode)
        encryptItems();
    else
        extractItems();
}

bool cryptoThread::compress(const QString& source, const QString& output) {
    return SevenZipCompress({source}, output, JobPassword, 0, m_job);
}

void cryptoThread::encryptItems() {
    // An archive is never written without a password.
    if (JobPassword.isEmpty())
        return;
    for (qsizetype i = 0; i < Sources.size() && !Terminated(); ++i) {
        const QString source = QDir::cleanPath(SourceList::resolveSpecialName(Sources.at(i)));
        const QString output = EncryptedFileName(source, Clock::Now());
        if (m_steps.ShowProgressBars)
            Synchronize(m_steps.ShowProgressBars);
        Outputs.append(output);
        const SourceSnapshot before = SourceSnapshot::of({source}, {output});
        if (!compress(source, output)) {
            failItem(source);
            continue;
        }
        Archived.append(source);
        if (!before.stillMatches({source}, {output}))
            Changed.append(source);
        m_taken.insert(source, {before, output});
        if (i == Sources.size() - 1 && m_steps.NotifyJobFinished)
            Synchronize([this] { m_steps.NotifyJobFinished(*this); });
    }
}

bool cryptoThread::StillAsArchived(const QString& source) const {
    const auto taken = m_taken.constFind(source);
    return taken != m_taken.cend() && taken->before.stillMatches({source}, {taken->output});
}

// What a failed item leaves: the box (not for a cancel) and one log line followed by an empty one. The engine has
// removed whatever it made; nothing else is touched, so a source named in an error survives.
void cryptoThread::failItem(const QString& source) {
    const int code = m_job.result();
    if (m_steps.ShowEncryptError)
        Synchronize([this, code] { m_steps.ShowEncryptError(code); });
    WriteEventLog({}, QStringLiteral("Encrypt failed - ") + source + QStringLiteral("\r\n"));
}

void cryptoThread::extractItems() {
    if (m_steps.ShowProgressBars)
        Synchronize(m_steps.ShowProgressBars);
    bool done = false;
    if (ArchivePath != QLatin1String("0") && !JobPassword.isEmpty()) {
        const QString folder = QFileInfo(ArchivePath).absolutePath();
        // A file of the same name in the archive's folder may be newer than the item: it goes to the trash.
        m_job.setExisting(ArchiveJob::Existing::Trash);
        done = SevenZipExtractItems(ItemIndices, ArchivePath, folder, JobPassword, m_job, Listing.get());
    }
    // Items that could not be put at their place fail the job; the others are in place.
    Succeeded = done && m_job.notPlaced() == 0;
    if (!Succeeded && m_steps.ShowDecryptError) {
        const int code = done ? int(SevenZipCode::FileNotFound) : m_job.result();
        Synchronize([this, code] { m_steps.ShowDecryptError(code); });
    }
}

} // namespace qk
