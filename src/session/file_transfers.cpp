/*
 * Moves files and folders between this machine and a server, with a TransferJob for each row of
 * the list. A file's coroutine settles the name, waits for one of a limited number of slots,
 * copies into a part file and renames it when whole. A folder comes down as a tar stream unpacked
 * here, or by a walk over SFTP where tar cannot be used. The owner, the job or the SFTP client can
 * go away during a co_await, so the coroutines hold QPointers and test them again afterwards.
 * Changes of a job also drive the totals and the journal.
 */
#include "session/file_transfers.h"

#include "async/one_shot.h"
#include "async/start_owned.h"
#include "core/file_pick_prompt.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/shell_quote.h"
#include "core/translator.h"
#include "platform/file_manager.h"
#include "session/folder_upload.h"
#include "session/folder_walk_download.h"
#include "session/stoppable_file.h"
#include "session/term_info.h"
#include "session/transfer_names.h"
#include "session/transfer_resume_check.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_dir_entry.h"
#include "ssh/sftp_packet.h"
#include "ssh/ssh_command_channel.h"
#include "ssh/ssh_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The least time between two progressChanged signals while a batch is moving. updateTotals()
// ignores it for the final report.
constexpr qint64 kReportEveryMs = 50;

// A free coroutine with its arguments by value: nothing it touches can be
// freed under it while it waits.
QCoro::Task<SshResult<SshExecResult>> runOn(QPointer<SshConnection> client, QString command,
                                            SshExecLimits limits = {})
{
    if (!client)
        co_return SshError(SshError::Kind::Socket, QStringLiteral("not connected"));
    co_return co_await client->exec(command, limits);
}

// The handle is taken by value, so its bytes outlive a caller that starts this and returns. With
// the client gone there is nothing to close it through.
QCoro::Task<> closeRemote(QPointer<SftpClient> sftp, QByteArray handle)
{
    if (sftp)
        co_await sftp->close(handle);
}

int &maxInFlightValue()
{
    static int count = 3;
    return count;
}

// "name (1).ext", "name (2).ext", … : the first that taken() denies.
QString keepBothName(const QString &name, const std::function<bool(const QString &)> &taken)
{
    // The search starts at index 1, so a leading dot is not taken for a suffix: ".bashrc" becomes
    // ".bashrc (1)". The first dot after that splits the name, which keeps double suffixes whole:
    // "a.tar.gz" becomes "a (1).tar.gz".
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int i = 1; i < 10000; ++i) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(i).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
    return QString();
}

// Added to the final name, locally for downloads and on the server for uploads. Restoring,
// resuming and removing a job rebuild the part's name from it, so a different suffix would no
// longer find the parts already written.
const QString kPartSuffix = QStringLiteral(".kestrun-part");

// Stored jobs some FileTransfers of this process holds: a second session to
// the same host must not offer (and resume) the same part file again.
QSet<QString> &claimedJobs()
{
    static QSet<QString> ids;
    return ids;
}

} // namespace

// Anything below 1 becomes 1, as a limit of 0 would leave takeSlot() waiting for good. The value
// is shared by the whole process, and a job already waiting compares against it when it is next
// woken.
void FileTransfers::setMaxInFlight(int count)
{
    maxInFlightValue() = std::max(1, count);
}

int FileTransfers::maxInFlight()
{
    return maxInFlightValue();
}

FileTransfers::FileTransfers(TransferLink link, QObject *parent)
    : QObject(parent)
    , m_link(std::move(link))
    , m_journal(m_link.storage, m_link.host)
{
    m_clock.start();
    restoreJobs();
}

FileTransfers::~FileTransfers()
{
    // Gives up the claims but leaves the journal entries, so another session to the same host can
    // offer these jobs again.
    for (const QString &id : std::as_const(m_journaled))
        claimedJobs().remove(id);
}

// Turns the journal's entries into jobs the user can resume. An entry claimed by another
// FileTransfers of this process is passed over. The jobs go into m_jobs but not into m_batch, so
// they do not count towards the totals until resume() adds them.
void FileTransfers::restoreJobs()
{
    for (const TransferJournal::Entry &entry : m_journal.entries()) {
        if (claimedJobs().contains(entry.id))
            continue;
        claimedJobs().insert(entry.id);
        auto *job =
            new TransferJob(entry.kind, entry.name, entry.remotePath, entry.localPath, this);
        // The job keeps its stored id, so a later drop() or release of the claim finds the same
        // entry.
        job->setId(entry.id);
        job->setFolder(entry.folder);
        qint64 done = 0;
        // Only a single-file download can be measured here, by the size of its local part (0 when
        // there is none). Uploads and folders show 0 until a resume looks at what is there.
        if (entry.kind == TransferJob::Kind::Download && !entry.folder)
            done = std::max<qint64>(0, QFileInfo(entry.localPath + kPartSuffix).size());
        job->restore(done, entry.total);
        m_jobs.append(job);
        m_journaled.insert(job->id());
        // Connected after restore(), so bringing back the stored state does not itself run
        // journalChanged().
        connect(job, &TransferJob::changed, this, &FileTransfers::updateTotals);
        connect(job, &TransferJob::changed, this, [this, job] { journalChanged(job); });
    }
}

// Follows the changes of a job and keeps its journal entry in step. A job without both paths is
// left out, as a resume would lack one end: this covers extractTarGz()'s rows and downloads whose
// local name is not settled yet. Paused, cancelled and failed jobs fall to the default case and
// keep their entry, so they can be offered again.
void FileTransfers::journalChanged(TransferJob *job)
{
    if (job->remotePath().isEmpty() || job->localPath().isEmpty())
        return;
    using State = TransferJob::State;
    switch (job->state()) {
    case State::Done:
    case State::Skipped:
        // remove() tells whether the id was there, so the entry is dropped once even if further
        // changes arrive in the same state.
        if (m_journaled.remove(job->id())) {
            claimedJobs().remove(job->id());
            m_journal.drop(job->id());
        }
        break;
    case State::Running:
        // Written once when it starts moving: a quit or a crash from then on
        // leaves it to be offered again.
        if (!m_journaled.contains(job->id())) {
            m_journaled.insert(job->id());
            claimedJobs().insert(job->id());
            m_journal.put(TransferJournal::entryOf(job));
        }
        break;
    default:
        break;
    }
}

QString FileTransfers::sanitizeFileName(const QString &path)
{
    return TransferNames::sanitizeFileName(path);
}

std::pair<QString, QString> FileTransfers::getParentDirAndFolderName(const QString &remotePath)
{
    return TransferNames::getParentDirAndFolderName(remotePath);
}

QString FileTransfers::getDownLoadPath()
{
    // The environment variable takes the place of the system's downloads folder, and the subfolder
    // is added in both cases: "/tmp/x" gives "/tmp/x/KestrunDownload". An empty result means there
    // is no place to save to, which the callers that start a download test for.
    QString downloads = qEnvironmentVariable("KESTRUN_DOWNLOAD_DIR");
    if (downloads.isEmpty())
        downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        return QString();
    return QDir::cleanPath(downloads + QStringLiteral("/KestrunDownload"));
}

bool FileTransfers::createFolder(const QString &path)
{
    if (QFileInfo(path).isDir()) {
        qCDebug(lcSession) << "Directory already exists";
        return true;
    }
    // mkpath() creates missing parents too. It fails when a plain file already has the name.
    if (!QDir().mkpath(path))
        return false;
    qCDebug(lcSession) << "Directory created";
    return true;
}

void FileTransfers::updateFileTaskString(const QString &text)
{
    TermInfo *info = m_link.termInfo;
    info->setFileTranTaskString(text);
    info->ensurePresent();
}

// Tells the user, the log and the listeners, but does not touch a job. Callers that have one set
// its state first, so the row already shows the failure when transferFailed goes out.
void FileTransfers::fail(const QString &title, const QString &reason)
{
    qCWarning(lcSession).noquote() << title << reason;
    // The toast tells the user; a progress line left standing would claim
    // the transfer still runs.
    updateFileTaskString(QString());
    Notices::showToastFail(title, reason);
    emit transferFailed(title, reason);
}

QList<TransferJob *> FileTransfers::jobs() const
{
    QList<TransferJob *> list;
    for (const QPointer<TransferJob> &job : m_jobs)
        if (job)
            list.append(job);
    return list;
}

// Enters the job in both lists: m_jobs holds the rows, m_batch those the totals are counted over.
// The changed signal is connected before jobAdded goes out, so a change made by one of its
// listeners is already counted and journaled.
TransferJob *FileTransfers::addJob(TransferJob::Kind kind, const QString &name,
                                   const QString &remote, const QString &local, bool folder)
{
    auto *job = new TransferJob(kind, name, remote, local, this);
    job->setFolder(folder);
    m_jobs.append(job);
    m_batch.append(job);
    connect(job, &TransferJob::changed, this, &FileTransfers::updateTotals);
    connect(job, &TransferJob::changed, this, [this, job] { journalChanged(job); });
    emit jobAdded(job);
    updateTotals();
    return job;
}

// Sends a stored or stopped job back through the coroutine for its kind, with resuming set, which
// makes it keep the job's paths and skip the question about taken names. Folders are tested first,
// so the last two branches deal with single files. A job that is null, cannot resume or is not in
// the list is ignored.
void FileTransfers::resume(TransferJob *job)
{
    if (!job || !job->canResume() || !m_jobs.contains(job))
        return;
    job->setQueued();
    if (!m_batch.contains(job))
        m_batch.append(job);
    updateTotals();
    auto policy = std::make_shared<ConflictPolicy>();
    QPointer<TransferJob> guarded(job);
    if (job->isFolder() && job->kind() == TransferJob::Kind::Download) {
        // A folder is resumed by the SFTP walk even if it began as a tar stream: streamFolder()
        // deletes its spool when stopped, so there is no archive to continue.
        startOwned(this, walkFolder(guarded, true, false),
                   QStringLiteral("resumed folder download"));
    } else if (job->isFolder()) {
        startOwned(this, runFolderUpload(guarded, true, policy),
                   QStringLiteral("resumed folder upload"));
    } else if (job->kind() == TransferJob::Kind::Download) {
        startOwned(
            this, runDownload(guarded, true, policy),
            [this, guarded](std::optional<QString> path) {
                // No path means the download failed, was skipped or was stopped, and runDownload()
                // has dealt with that itself.
                if (path) {
                    FileManager::showItem(*path);
                    emit downloadFinished(*path);
                }
            },
            QStringLiteral("resumed download"));
    } else if (job->kind() == TransferJob::Kind::Upload) {
        startOwned(
            this, runUpload(guarded, true, policy),
            [this, guarded](QString error) {
                if (!guarded)
                    return;
                // runUpload() also returns an empty text for a stopped job, so the state has to
                // confirm that the file arrived.
                if (error.isEmpty() && guarded->state() == TransferJob::State::Done)
                    emit uploadFinished({guarded->name()}, {});
            },
            QStringLiteral("resumed upload"));
    }
}

void FileTransfers::removeJob(TransferJob *job)
{
    if (!job || !m_jobs.contains(job))
        return;
    if (job->isActive()) {
        // A running job ends as cancelled; it is taken off once it has.
        job->cancel();
        // A job that was still queued falls through and is taken off now. A running one has a
        // coroutine using its files, so the removal is repeated from its changed signal once that
        // has let go. Further signals after that do nothing, because the job is no longer in
        // m_jobs.
        if (job->state() == TransferJob::State::Running) {
            connect(job, &TransferJob::changed, this, [this, job] {
                if (!job->isActive())
                    removeJob(job);
            });
            return;
        }
    }
    if (m_journaled.remove(job->id())) {
        claimedJobs().remove(job->id());
        m_journal.drop(job->id());
    }
    // A finished file has no part left. For folders nothing is deleted here, so what has already
    // arrived stays.
    if (job->state() != TransferJob::State::Done && !job->isFolder()) {
        if (job->kind() == TransferJob::Kind::Download && !job->localPath().isEmpty())
            QFile::remove(job->localPath() + kPartSuffix);
        if (job->kind() == TransferJob::Kind::Upload && job->startOffset() >= 0) {
            const QPointer<SftpClient> sftp = m_link.sftp();
            // The server's part is removed without waiting and its error is dropped, so a part
            // that cannot be deleted does not keep the row in the list.
            if (sftp && job->done() > 0)
                startOwned(
                    sftp.data(), sftp->remove(job->remotePath() + kPartSuffix), [](SshError) {},
                    QStringLiteral("remove an upload's part"));
        }
    }
    m_jobs.removeAll(job);
    m_batch.removeAll(job);
    emit jobRemoved(job);
    // Deleted later rather than now: this can run inside the job's own changed signal, and
    // listeners of jobRemoved still receive a live pointer.
    job->deleteLater();
    updateTotals();
}

// Waits until fewer than maxInFlight() transfers are running, then counts this one in. A release
// wakes all waiters, so the test is repeated: with a limit of 3 and two jobs waiting, one freed
// slot goes to the first and the second waits again. False means the owner or job is gone or the
// job left the queue, and no slot was taken. After true the caller owes one releaseSlot().
QCoro::Task<bool> FileTransfers::takeSlot(QPointer<TransferJob> job)
{
    QPointer<FileTransfers> self(this);
    while (self && job && job->state() == TransferJob::State::Queued && m_inFlight >= maxInFlight())
        co_await m_slotFreed.wait();
    if (!self || !job || job->state() != TransferJob::State::Queued)
        co_return false;
    ++m_inFlight;
    co_return true;
}

void FileTransfers::releaseSlot()
{
    if (m_inFlight > 0)
        --m_inFlight;
    // Waiters resume from the event loop, not inside the finishing transfer.
    QMetaObject::invokeMethod(
        this, [this] { m_slotFreed.wakeAll(); }, Qt::QueuedConnection);
}

// Works out the fraction, speed and time left over m_batch. It runs on every change of a job, so
// progressChanged is held to one in 50 ms, while activeChanged goes out just when the active state
// flips.
void FileTransfers::updateTotals()
{
    bool active = false;
    qint64 done = 0;
    qint64 total = 0;
    qint64 rate = 0;
    for (const QPointer<TransferJob> &job : std::as_const(m_batch)) {
        if (!job)
            continue;
        using State = TransferJob::State;
        const State state = job->state();
        if (job->isActive())
            active = true;
        // What the user stopped, skipped or lost is no part of what is left.
        if (state == State::Paused || state == State::Cancelled || state == State::Failed ||
            state == State::Skipped)
            continue;
        // A negative total counts as 0, and done is then bounded to 0 as well, so such a job adds
        // its speed but no bytes. For the others the bound keeps done within the size, which holds
        // the fraction at 1 or below.
        const qint64 size = qMax<qint64>(0, job->total());
        total += size;
        done += state == State::Done ? size : qBound<qint64>(0, job->done(), size);
        rate += job->bytesPerSecond();
    }
    // Between files (one done, the next not yet started) the batch is still on.
    if (!active) {
        // With nothing in the batch active it is forgotten, so the next transfer counts from zero
        // and not on top of finished ones. The sums above still describe the old batch for this
        // last report.
        m_batch.clear();
        for (const QPointer<TransferJob> &job : std::as_const(m_jobs))
            if (job && job->isActive())
                active = true;
    }
    // With no known bytes to divide by, a running batch shows 0 and an idle one 1.
    m_fraction = total > 0 ? double(done) / double(total) : (active ? 0.0 : 1.0);
    m_bytesPerSecond = rate;
    // Rounded up: 6 MB left at 4 MB/s gives 2 s. Without a speed there is no estimate, shown as
    // -1.
    m_secondsLeft = rate > 0 ? qint64(std::ceil(double(total - done) / double(rate))) : -1;
    const qint64 now = m_clock.elapsed();
    // The end skips the 50 ms limit. Otherwise a last change arriving soon after another would
    // leave the display short of full.
    const bool finished = !active || done >= total;
    if (finished || m_lastReport < 0 || now - m_lastReport >= kReportEveryMs) {
        m_lastReport = now;
        emit progressChanged(m_fraction, m_bytesPerSecond, m_secondsLeft);
    }
    if (active != m_active) {
        m_active = active;
        emit activeChanged(active);
    }
}

// Finds out what to do about a taken name, with one question open at a time for each policy. The
// uploads of a batch run together and share a policy, so the others wait here; once an answer was
// given for all, they take it without asking. No value means the owner is gone. Without a resolver
// the answer is Replace.
QCoro::Task<std::optional<FileTransfers::ConflictChoice>>
FileTransfers::resolve(QString name, bool remote, std::shared_ptr<ConflictPolicy> policy)
{
    QPointer<FileTransfers> self(this);
    while (policy->asking)
        co_await policy->asked.wait();
    if (!self)
        co_return std::nullopt;
    if (policy->always)
        co_return policy->always;
    if (!m_resolver)
        co_return ConflictChoice::Replace;
    // A copy in this frame, so the function stays alive while its question is open even if the
    // owner goes or gets another resolver.
    const ConflictResolver resolver = m_resolver;
    policy->asking = true;
    const ConflictAnswer answer = co_await resolver(name, remote);
    if (answer.forAll)
        policy->always = answer.choice;
    // Done before the test of self: the waiters hold the shared policy too, and would wait for
    // good if the owner's end skipped the wake.
    policy->asking = false;
    policy->asked.wakeAll();
    if (!self)
        co_return std::nullopt;
    co_return answer.choice;
}

// Adds a row with an empty local path, which runDownload() reads as a sign to choose one. The
// policy is new, so an answer given for all reaches no further than this file.
QCoro::Task<std::optional<QString>> FileTransfers::fetch(QString remotePath, QString localName)
{
    TransferJob *job = addJob(TransferJob::Kind::Download, localName, remotePath, QString());
    std::optional<QString> path =
        co_await runDownload(job, false, std::make_shared<ConflictPolicy>());
    co_return path;
}

// Downloads one file and returns its final path, or nothing once the failure, skip or stop has
// been dealt with. The question about a taken name comes before the slot, so a dialog left open
// holds up no other transfer. The remote file is opened after the slot is won, so a queued job
// keeps no handle on the server.
QCoro::Task<std::optional<QString>>
FileTransfers::runDownload(QPointer<TransferJob> job, bool resuming,
                           std::shared_ptr<ConflictPolicy> policy)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("下载失败"));
    const QString localName = job->name();
    const QString remotePath = job->remotePath();
    // Must not be called once the owner is gone, because fail() uses this object. Hence the test
    // of self after the waits below.
    auto failJob = [&](const QString &reason) {
        if (job)
            job->fail(reason);
        fail(title, reason);
    };
    updateFileTaskString(QStringLiteral("Download:") + localName);

    QString path = job->localPath();
    QString name = QFileInfo(path).fileName();
    // A resume keeps its stored path and goes past the choice of name. Asking again could pick
    // another name and lose sight of the part.
    if (!resuming || path.isEmpty()) {
        const QString folder = getDownLoadPath();
        if (folder.isEmpty()) {
            failJob(QStringLiteral("This system has no downloads folder"));
            co_return std::nullopt;
        }
        if (!createFolder(folder)) {
            failJob(QStringLiteral("Cannot create %1").arg(folder));
            co_return std::nullopt;
        }
        name = sanitizeFileName(localName);
        path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        // A name from the server must not reach outside the download folder.
        if (name.isEmpty() || path == folder || !TransferNames::isInside(folder, path)) {
            failJob(QStringLiteral("Unsafe file name: %1").arg(localName));
            co_return std::nullopt;
        }
        if (QFileInfo::exists(path)) {
            const std::optional<ConflictChoice> choice = co_await resolve(name, false, policy);
            if (!self || !job)
                co_return std::nullopt;
            if (!choice || *choice == ConflictChoice::Skip) {
                job->skip();
                updateFileTaskString(QString());
                co_return std::nullopt;
            }
            if (*choice == ConflictChoice::KeepBoth) {
                const QString dir = QFileInfo(path).path();
                name = keepBothName(name, [&dir](const QString &candidate) {
                    return QFileInfo::exists(dir + QLatin1Char('/') + candidate);
                });
                path = dir + QLatin1Char('/') + name;
            }
        }
        // From here the job has both paths, so journalChanged() can record it when it starts
        // running.
        job->setLocalPath(path);
    }
    if (!co_await takeSlot(job)) {
        if (self)
            updateFileTaskString(QString());
        co_return std::nullopt;
    }
    // Set up once the slot is won and run on each way out below. It goes through the QPointer,
    // since the frame can outlive the owner.
    const auto finishSlot = qScopeGuard([self] {
        if (self)
            self->releaseSlot();
    });

    const QPointer<SftpClient> sftp = m_link.sftp();
    if (!sftp) {
        failJob(QStringLiteral("%1: SFTP is not available").arg(name));
        co_return std::nullopt;
    }
    const SshResult<QByteArray> handle = co_await sftp->open(remotePath, SftpPacket::OpenRead);
    if (!self || !job)
        co_return std::nullopt;
    if (!handle) {
        failJob(remotePath + QStringLiteral(": ") + handle.error().message());
        co_return std::nullopt;
    }
    const SshResult<SftpAttributes> attributes = co_await sftp->fstat(*handle);
    if (!self || !sftp || !job)
        co_return std::nullopt;
    // -1 stands for a size the server did not give; it is handed on as such to the resume check,
    // the progress text and readFile().
    const qint64 size = attributes && attributes->hasSize() ? qint64(attributes->size) : -1;

    // The file gets its name only once complete: a broken transfer never
    // leaves something that looks like the finished file. A resumed one goes
    // on where its part ends.
    StoppableFile part(path + kPartSuffix, job);
    qint64 offset = 0;
    // Without a part the open fails and offset stays 0, which makes the resume a fresh download.
    if (resuming && part.open(QIODevice::ReadOnly)) {
        // The part's last bytes must still be the server's: a file changed
        // since starts again.
        offset = co_await TransferResumeCheck::downloadOffset(sftp, *handle, &part, size);
        part.close();
        if (!self || !sftp || !job)
            co_return std::nullopt;
    }
    // ReadWrite keeps the bytes already there, and the seek below moves to where they end.
    // Starting from 0 truncates, so a longer part left from earlier cannot leave its tail behind
    // the new data.
    const QIODevice::OpenMode mode =
        offset > 0 ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!QDir().mkpath(QFileInfo(path).path()) || !part.open(mode) ||
        (offset > 0 && !part.seek(offset))) {
        // The remote handle is closed in the background, so the failure shows without waiting for
        // the server.
        startOwned(sftp.data(), closeRemote(sftp, *handle), QStringLiteral("close remote file"));
        failJob(QStringLiteral("%1: %2").arg(part.fileName(), part.errorString()));
        co_return std::nullopt;
    }

    job->start(size, offset);
    const auto progress = [self, job, name, size](qint64 done) {
        if (!self || !job)
            return;
        self->updateFileTaskString(QStringLiteral("Downloading:") + name + QLatin1Char(' ') +
                                   TransferNames::percent(done, size));
        job->progress(done);
    };
    const SshError error = co_await sftp->readFile(*handle, &part, progress, size, quint64(offset));
    // Closed before the outcome is looked at, so success, failure and stop alike give the handle
    // back while the client exists.
    if (sftp)
        co_await closeRemote(sftp, *handle);
    if (!self || !job) {
        part.close();
        co_return std::nullopt;
    }
    part.close();
    // Tested before the error: a stop can also end readFile() with one, and the user who asked for
    // it should see no failure toast.
    if (job->stopRequested()) {
        // Paused or cancelled: the part stays for a resume.
        job->fail(QString());
        updateFileTaskString(QString());
        co_return std::nullopt;
    }
    if (error || part.error() != QFileDevice::NoError) {
        const QString reason = error ? error.message() : part.errorString();
        // A connection lost midway keeps what arrived, for a resume; a
        // local failure (a full disk) keeps nothing.
        if (job->done() <= offset || error.kind() == SshError::Kind::Local)
            part.remove();
        failJob(name + QStringLiteral(": ") + reason);
        co_return std::nullopt;
    }
    // QFile::rename() does not overwrite, so the old file is removed first. It stays untouched
    // until the new one is complete. A folder of that name is not removed and fails the download.
    if (QFileInfo(path).isDir() || (QFileInfo::exists(path) && !QFile::remove(path)) ||
        !part.rename(path)) {
        part.remove();
        failJob(QStringLiteral("Cannot replace %1").arg(path));
        co_return std::nullopt;
    }
    job->finish();
    updateFileTaskString(QString());
    co_return path;
}

QCoro::Task<> FileTransfers::downFile(QString remotePath, QString localName,
                                      DownloadComplete onDownloadComplete)
{
    QPointer<FileTransfers> self(this);
    const std::optional<QString> path = co_await fetch(remotePath, localName);
    if (!self || !path)
        co_return;
    // A callback takes the place of showing the file in the file manager. It may also bring the
    // owner down, so self is tested once more before the signal.
    if (onDownloadComplete)
        onDownloadComplete(*path);
    else
        FileManager::showItem(*path);
    if (self)
        emit downloadFinished(*path);
}

namespace {
QString &packCommandValue()
{
    static QString command;
    return command;
}
} // namespace

void FileTransfers::setPackCommand(const QString &command)
{
    packCommandValue() = command;
}

QString FileTransfers::packCommand(const QString &parent, const QString &folder)
{
    // A command set by setPackCommand() is returned as it stands; parent and folder are not put
    // into it.
    if (!packCommandValue().isEmpty())
        return packCommandValue();
    // Its own exit statuses for what the user must hear about; the archive
    // itself goes to standard output, so nothing is written on the server
    // and the parent needs no write permission. tar's complaints about
    // single unreadable entries are left out: they are listed apart.
    const QString f = shellQuote(folder);
    // For "/srv" and "www" the shell enters /srv, tests www and packs it by that relative name, so
    // the paths in the archive begin with "www". The "--" keeps a name with a leading dash from
    // being read as an option. With exec, tar's exit status becomes the command's own, which
    // streamFolder() reads next to 3, 4 and 5.
    return QStringLiteral("cd ") + shellQuote(parent) +
           QStringLiteral(" 2>/dev/null || exit 3; [ -e ") + f +
           QStringLiteral(" ] || exit 4; [ -r ") + f + QStringLiteral(" ] && [ -x ") + f +
           QStringLiteral(" ] || exit 5; exec tar cf - -- ") + f + QStringLiteral(" 2>/dev/null");
}

// Checks the name and the download folder, adds the row and starts streamFolder() without waiting
// for it, so this ends long before the download does. "." and ".." are refused because they would
// make the target the download folder itself or its parent.
QCoro::Task<> FileTransfers::downFolder(QString remotePath)
{
    const QString title = i18n(QStringLiteral("下载失败"));
    const auto [parent, folder] = getParentDirAndFolderName(remotePath);
    if (folder.isEmpty() || folder == QLatin1String(".") || folder == QLatin1String("..")) {
        fail(title, QStringLiteral("Not a folder to download: %1").arg(remotePath));
        co_return;
    }
    const QString downloads = getDownLoadPath();
    if (downloads.isEmpty() || !createFolder(downloads)) {
        fail(title, QStringLiteral("%1: cannot create the download folder %2")
                        .arg(folder, downloads.isEmpty() ? QStringLiteral("(none)") : downloads));
        co_return;
    }
    // The stream is kept beside the downloads under a hidden name of our
    // own, then unpacked from there.
    const QString spool = QStringLiteral("%1/.kestrun-%2.tar")
                              .arg(downloads)
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // The local path is given from the start, so the job is journaled as soon as it runs.
    TransferJob *job = addJob(TransferJob::Kind::Download, folder + QLatin1Char('/'), remotePath,
                              QDir::cleanPath(downloads + QLatin1Char('/') + folder), true);
    startOwned(this, streamFolder(job, parent, folder, spool), QStringLiteral("folder download"));
}

// Takes a folder in stages under one slot: tar's output goes into the spool file, its exit status
// is judged, the unreadable entries are listed and the archive is unpacked. If no command can be
// started, or tar ends without output for a reason other than the three packCommand() tests for,
// walkFolder() takes over the same job.
QCoro::Task<> FileTransfers::streamFolder(QPointer<TransferJob> job, QString parent, QString folder,
                                          QString spoolPath)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("下载失败"));
    auto failJob = [&](const QString &reason) {
        // A half-received archive is of no use to a resume, so each failure reported here removes
        // the spool.
        QFile::remove(spoolPath);
        if (job)
            job->fail(reason);
        if (self)
            fail(title, folder + QStringLiteral(": ") + reason);
    };
    updateFileTaskString(i18n(QStringLiteral("压缩中")) + QLatin1Char(':') + folder);
    if (!co_await takeSlot(job)) {
        if (self)
            updateFileTaskString(QString());
        co_return;
    }
    const auto finishSlot = qScopeGuard([self] {
        if (self)
            self->releaseSlot();
    });
    const QPointer<SshConnection> connection = m_link.connection();
    if (!connection) {
        failJob(QStringLiteral("not connected"));
        co_return;
    }
    StoppableFile spool(spoolPath, job);
    if (!spool.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failJob(spoolPath + QStringLiteral(": ") + spool.errorString());
        co_return;
    }
    QPointer<SshCommandChannel> channel = new SshCommandChannel(connection);
    // The frame's locals are written from the channel's signals: the
    // channel goes with the frame, whatever ends it.
    const auto dropChannel = qScopeGuard([channel] {
        if (channel) {
            QObject::disconnect(channel, nullptr, nullptr, nullptr);
            channel->stop();
            channel->deleteLater();
        }
    });
    // Ends the wait below, either when a local write fails or when the channel closes. It is
    // shared with the closed handler, so it does not depend on this frame.
    auto ended = std::make_shared<OneShot<bool>>();
    qint64 received = 0;
    bool writeFailed = false;
    // The size of a tar stream is not known beforehand, hence -1.
    job->start(-1, 0);
    // Connected before start(), so the first output cannot be missed. After a failed write further
    // data is ignored, as the archive already has a hole.
    connect(channel, &SshChannel::dataReceived, channel, [&](const QByteArray &data) {
        if (writeFailed)
            return;
        if (spool.write(data) != data.size()) {
            writeFailed = true;
            ended->set(false);
            return;
        }
        received += data.size();
        if (job)
            job->progress(received);
    });
    connect(channel, &SshChannel::closed, channel, [ended] { ended->set(true); });
    const QString command = packCommand(parent, folder);
    const SshError started = co_await channel->start(command);
    if (!self || !job)
        co_return;
    // An SshError tests true when something went wrong, so this is the branch for a channel that
    // did not start.
    if (started) {
        // No command channel for us here: SFTP alone can still walk the tree.
        qCInfo(lcSession).noquote() << "folder download over SFTP:" << started.message();
        spool.close();
        QFile::remove(spoolPath);
        // The slot stays with this frame, whose guard gives it back, and the last argument tells
        // walkFolder() so. If it took a second one, a limit of 1 would leave it waiting for the
        // slot held here.
        co_await walkFolder(job, false, true);
        co_return;
    }
    co_await ended->wait();
    if (!self || !job)
        co_return;
    const int exitStatus = channel ? channel->exitStatus() : -1;
    // Closing writes out what is still buffered, so the extractor finds the whole archive.
    spool.close();
    // Comes before writeFailed, so a job the user stopped ends quietly even if the stop also broke
    // a write.
    if (job->stopRequested()) {
        QFile::remove(spoolPath);
        job->fail(QString());
        updateFileTaskString(QString());
        co_return;
    }
    if (writeFailed) {
        failJob(spoolPath + QStringLiteral(": ") + spool.errorString());
        co_return;
    }
    // 3, 4 and 5 are packCommand()'s own findings, reported below. Once bytes have arrived another
    // status is let through: tar also ends with an error when it merely left out entries it could
    // not read.
    if (received == 0 && exitStatus != 0 && exitStatus != 3 && exitStatus != 4 && exitStatus != 5) {
        // tar missing (127), not runnable (126) or refusing before it sent
        // anything: the same folder over SFTP.
        qCInfo(lcSession) << "folder download over SFTP: tar ended with" << exitStatus;
        QFile::remove(spoolPath);
        co_await walkFolder(job, false, true);
        co_return;
    }
    if (exitStatus == 3) {
        failJob(QStringLiteral("cannot enter the folder %1 on the server").arg(parent));
        co_return;
    }
    if (exitStatus == 4) {
        failJob(QStringLiteral("no such file or folder on the server"));
        co_return;
    }
    if (exitStatus == 5) {
        failJob(QStringLiteral("permission denied: the folder cannot be read on the server"));
        co_return;
    }
    // What remains here is a command that ended with 0 and yet sent nothing.
    if (received == 0) {
        failJob(QStringLiteral("the server sent no archive (tar exit status %1)").arg(exitStatus));
        co_return;
    }
    // What tar could not read: listed for the user, never failing the rest.
    const QString findCommand =
        QStringLiteral("cd ") + shellQuote(parent) + QStringLiteral(" && find ") +
        shellQuote(folder) +
        QStringLiteral(" \\( ! -readable -o -type d ! -executable \\) -print 2>/dev/null");
    const SshResult<SshExecResult> unreadable = co_await runOn(connection, findCommand);
    if (!self || !job)
        co_return;
    QList<TransferJob::SkippedEntry> skipped;
    // If the search itself fails, the list stays empty and the download goes on without it.
    if (unreadable) {
        for (const QByteArray &line : unreadable->output.split('\n'))
            if (!line.isEmpty())
                skipped.append({QString::fromUtf8(line),
                                QStringLiteral("permission denied: the server's user cannot "
                                               "read it")});
    }

    // The spool lies directly in the download folder, so its parent is the place to unpack to.
    const QString output = QFileInfo(spoolPath).path();
    // Only the folder that was asked for: whatever else the server's archive
    // carries must not land beside it in the download folder.
    // Unpacked under the same row of the list: the spool is no file of the user's.
    updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + folder);
    const auto progress = [self, job, folder](qint64 consumed, qint64 total) {
        if (!self || !job)
            return;
        self->updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + folder +
                                   QLatin1Char(' ') + TransferNames::percent(consumed, total));
    };
    const ExtractResult result = co_await TarGzExtractor::extractFolder(
        spoolPath, output, folder, progress, QPointer<QObject>(this));
    // Removed on success and failure alike, and before the test of self, so the archive does not
    // stay behind when the owner went away during the unpacking.
    QFile::remove(spoolPath);
    if (!self || !job)
        co_return;
    if (!result.ok) {
        job->fail(result.error);
        fail(i18n(QStringLiteral("解压失败")), folder + QStringLiteral(": ") + result.error);
        co_return;
    }
    if (!result.skipped.isEmpty())
        qCWarning(lcSession) << "unpacking" << folder << "skipped" << result.skipped.size()
                             << "unsafe entries";
    finishFolder(job, skipped);
    const QString shown = QDir::cleanPath(output + QLatin1Char('/') + folder);
    FileManager::showItem(shown);
    emit downloadFinished(shown);
}

// Unpacks a local archive under a row of its own, with progress counted in bytes of the archive
// read. The row has no remote path, so it is never journaled. The result is returned even if the
// owner is gone by then; just the row's update is left out.
QCoro::Task<ExtractResult> FileTransfers::extractTarGz(QString archivePath, QString outputFolder,
                                                       std::optional<QString> onlyFolder)
{
    QPointer<FileTransfers> self(this);
    const QString name = QFileInfo(archivePath).fileName();
    updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + name);
    QPointer<TransferJob> job =
        addJob(TransferJob::Kind::Download,
               i18n(QStringLiteral("解压中")) + QLatin1Char(':') + name, QString(), archivePath);
    job->start(QFileInfo(archivePath).size(), 0);
    const auto progress = [self, job, name](qint64 consumed, qint64 total) {
        if (!self || !job)
            return;
        self->updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + name +
                                   QLatin1Char(' ') + TransferNames::percent(consumed, total));
        job->progress(consumed);
    };
    // One co_await per statement: GCC 12 miscompiles co_await inside ?:.
    ExtractResult result;
    if (onlyFolder)
        result = co_await TarGzExtractor::extractFolder(archivePath, outputFolder, *onlyFolder,
                                                        progress, QPointer<QObject>(this));
    else
        result = co_await TarGzExtractor::extract(archivePath, outputFolder, progress,
                                                  QPointer<QObject>(this));
    if (self && job) {
        if (result.ok)
            job->finish();
        else
            job->fail(result.error);
    }
    co_return result;
}

QCoro::Task<> FileTransfers::upLoadFile(QString remoteDirectory)
{
    QPointer<FileTransfers> self(this);
    const QStringList picked = co_await FilePickPrompt::pickFiles(i18n(QStringLiteral("上传")));
    // A dialog closed without a choice ends here, with no uploadFinished.
    if (!self || picked.isEmpty())
        co_return;
    co_await upLoadFiles(remoteDirectory, picked);
}

// Uploads a list of files side by side and reports them together at the end. Failures show a toast
// each as they are gathered and do not stop the others.
QCoro::Task<> FileTransfers::upLoadFiles(QString remoteDirectory, QStringList localPaths)
{
    QPointer<FileTransfers> self(this);
    QStringList uploaded;
    QStringList failed;
    // Every file is queued at once (the list shows them all); the slots
    // bound how many move together.
    QList<QPointer<TransferJob>> batch;
    for (const QString &localPath : std::as_const(localPaths)) {
        const QString name = QFileInfo(localPath).fileName();
        batch.append(addJob(TransferJob::Kind::Upload, name,
                            TransferNames::remoteChild(remoteDirectory, name), localPath));
    }
    // One policy for the batch, so an answer given for all covers the files still to be asked
    // about.
    auto policy = std::make_shared<ConflictPolicy>();
    // A QCoro task starts running when it is called, so the loop below sets them all going.
    // Awaiting them in list order affects the order of the reports, not of the transfers.
    std::vector<QCoro::Task<QString>> running;
    for (const QPointer<TransferJob> &job : std::as_const(batch))
        running.emplace_back(runUpload(job, false, policy));
    for (qsizetype i = 0; i < qsizetype(running.size()); ++i) {
        const QString error = co_await running[size_t(i)];
        if (!self)
            co_return;
        // batch, running and localPaths share their indexes, so the three must stay in the same
        // order and of the same length.
        const QPointer<TransferJob> &job = batch.at(i);
        const QString name = QFileInfo(localPaths.at(i)).fileName();
        if (error.isEmpty()) {
            // No error can also mean skipped or stopped; such a file goes into neither list.
            if (job && job->state() == TransferJob::State::Done)
                uploaded.append(name);
            continue;
        }
        qCWarning(lcSession).noquote()
            << QStringLiteral("Failed to upload file: %1, error: %2").arg(localPaths.at(i), error);
        failed.append(name);
        const QString title = i18n(QStringLiteral("上传失败"));
        Notices::showToastFail(title, name + QStringLiteral(": ") + error);
        emit transferFailed(title, name + QStringLiteral(": ") + error);
    }
    updateFileTaskString(QString());
    // Sent once after the last file. Both lists are empty when everything was skipped or stopped.
    emit uploadFinished(uploaded, failed);
}

// Uploads one file and returns the error text, which is empty when it arrived but also when it was
// skipped, stopped or lost its owner. It marks the job but shows no toast, leaving that to the
// caller. As with downloads, the name is settled before the slot is taken.
QCoro::Task<QString> FileTransfers::runUpload(QPointer<TransferJob> job, bool resuming,
                                              std::shared_ptr<ConflictPolicy> policy)
{
    QPointer<FileTransfers> self(this);
    const QString uploading = i18n(QStringLiteral("上传中"));
    const QString localPath = job->localPath();
    QString name = QFileInfo(localPath).fileName();
    QString remote = job->remotePath();
    auto failed = [&job](const QString &reason) {
        if (job)
            job->fail(reason);
        return reason;
    };
    QPointer<SftpClient> sftp = m_link.sftp();
    if (!sftp)
        co_return failed(QStringLiteral("SFTP is not available"));
    if (!QFileInfo(localPath).isFile())
        co_return failed(QStringLiteral("not a file"));
    if (!resuming) {
        const SshResult<SftpAttributes> there = co_await sftp->stat(remote);
        if (!self || !job || !sftp)
            co_return QString();
        if (there) {
            const std::optional<ConflictChoice> choice = co_await resolve(name, true, policy);
            if (!self || !job || !sftp)
                co_return QString();
            if (!choice || *choice == ConflictChoice::Skip) {
                job->skip();
                co_return QString();
            }
            if (*choice == ConflictChoice::KeepBoth) {
                // One listing of the parent folder lets keepBothName() try its candidates here
                // instead of asking the server about each.
                const SshResult<QList<SftpDirEntry>> listing = co_await sftp->listDirectory(
                    TransferNames::getParentDirAndFolderName(remote).first);
                if (!self || !job || !sftp)
                    co_return QString();
                QStringList names;
                if (listing)
                    for (const SftpDirEntry &entry : *listing)
                        names.append(entry.name);
                name = keepBothName(
                    name, [&names](const QString &candidate) { return names.contains(candidate); });
                remote = TransferNames::remoteChild(
                    TransferNames::getParentDirAndFolderName(remote).first, name);
                // Kept on the job, so a later resume looks for the part under the new name.
                job->setRemotePath(remote);
            }
        }
    }
    if (!co_await takeSlot(job))
        co_return QString();
    const auto finishSlot = qScopeGuard([self] {
        if (self)
            self->releaseSlot();
    });
    // Asked for again, because the wait for a slot may have outlasted the client found above.
    sftp = m_link.sftp();
    if (!sftp)
        co_return failed(QStringLiteral("SFTP is not available"));
    updateFileTaskString(uploading + QLatin1Char(':') + name);

    StoppableFile file(localPath, job);
    if (!file.open(QIODevice::ReadOnly))
        co_return failed(file.errorString());
    const qint64 size = file.size();
    // Written aside and renamed when whole, as downloads are: a stopped
    // upload never looks like the finished file, and a resume knows where
    // it ended.
    const QString part = remote + kPartSuffix;
    qint64 offset = 0;
    if (resuming) {
        offset = co_await TransferResumeCheck::uploadOffset(sftp, part, &file);
        if (!self || !job || !sftp)
            co_return QString();
    }
    // If the local file cannot be moved to the offset, the upload starts over, and the flags below
    // then clear the part as well.
    if (offset > 0 && !file.seek(offset))
        offset = 0;
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    // Owner read and write, read for the rest, for a part this open creates. The local file's own
    // mode is not carried over.
    attributes.permissions = 0644;
    // Truncating is right just for a start from 0: a resume would lose the bytes it means to
    // continue, while a new upload must not keep the tail of a longer old part.
    const quint32 flags = SftpPacket::OpenWrite | SftpPacket::OpenCreate |
                          (offset > 0 ? 0u : quint32(SftpPacket::OpenTruncate));
    const SshResult<QByteArray> handle = co_await sftp->open(part, flags, attributes);
    if (!self || !job || !sftp)
        co_return QString();
    if (!handle)
        co_return failed(part + QStringLiteral(": ") + handle.error().message());

    job->start(size, offset);
    const auto progress = [self, job, uploading, name, size](qint64 done) {
        if (!self || !job)
            return;
        self->updateFileTaskString(uploading + QLatin1Char(':') + name + QStringLiteral(" - ") +
                                   TransferNames::percent(done, size));
        job->progress(done);
    };
    const SshError sent = co_await sftp->writeFile(*handle, &file, progress, quint64(offset));
    SshError closed;
    // The close is awaited and its error kept, since a server may report a failed write only then.
    // Renaming without that check could give the final name to an incomplete file.
    if (sftp)
        closed = co_await sftp->close(*handle);
    if (!self || !job)
        co_return QString();
    // A stopped upload leaves its part on the server for a resume and returns no error, so
    // upLoadFiles() does not report it as failed.
    if (job->stopRequested()) {
        job->fail(QString());
        co_return QString();
    }
    if (sent || closed)
        co_return failed((sent ? sent : closed).message());
    if (!sftp)
        co_return failed(QStringLiteral("SFTP is not available"));
    // SFTP's rename does not replace: the old file goes first.
    const SshResult<SftpAttributes> old = co_await sftp->lstat(remote);
    if (!self || !job || !sftp)
        co_return QString();
    // lstat() looks at the name itself, so a symbolic link found here is removed as a link and the
    // file it points to stays.
    if (old) {
        const SshError removed = co_await sftp->remove(remote);
        if (!self || !job || !sftp)
            co_return QString();
        if (removed)
            co_return failed(remote + QStringLiteral(": ") + removed.message());
    }
    const SshError renamed = co_await sftp->rename(part, remote);
    if (!self || !job)
        co_return QString();
    // After a failed rename the uploaded data is still on the server under the part's name.
    if (renamed)
        co_return failed(remote + QStringLiteral(": ") + renamed.message());
    job->finish();
    co_return QString();
}

// Ends a folder job as done even when entries were left out; those go into the row's note and an
// alert. The entries and the note are set before finish(), so listeners to that change find them
// in place.
void FileTransfers::finishFolder(TransferJob *job, const QList<TransferJob::SkippedEntry> &skipped)
{
    job->setSkippedEntries(skipped);
    QStringList paths;
    QStringList lines;
    for (const TransferJob::SkippedEntry &entry : skipped) {
        paths.append(entry.path);
        lines.append(entry.path + QStringLiteral(": ") + entry.reason);
    }
    if (!skipped.isEmpty())
        job->setNote(i18n(QStringLiteral("无法读取, 已跳过")) + QStringLiteral(": ") +
                     paths.join(QStringLiteral(", ")));
    job->finish();
    updateFileTaskString(QString());
    if (!skipped.isEmpty())
        Notices::showAlert(i18n(QStringLiteral("部分文件无法读取")),
                           job->name() + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}

// Downloads a folder file by file over SFTP. resume() calls it with resuming set and no slot;
// streamFolder() calls it the other way round, as its fallback with the slot already held. The
// local path is worked out anew unless resuming, and in both cases has to lie inside the download
// folder.
QCoro::Task<> FileTransfers::walkFolder(QPointer<TransferJob> job, bool resuming, bool holdsSlot)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("下载失败"));
    const QString remote = job->remotePath();
    const QString folder = getParentDirAndFolderName(remote).second;
    auto failJob = [&](const QString &reason) {
        if (job)
            job->fail(reason);
        if (self)
            fail(title, folder + QStringLiteral(": ") + reason);
    };
    const QString downloads = getDownLoadPath();
    QString local = job->localPath();
    if (!resuming) {
        local = QDir::cleanPath(downloads + QLatin1Char('/') + sanitizeFileName(folder));
        job->setLocalPath(local);
    }
    // A stored path, too, must stay inside the download folder.
    if (downloads.isEmpty() || local == downloads || !TransferNames::isInside(downloads, local)) {
        failJob(QStringLiteral("Unsafe file name: %1").arg(folder));
        co_return;
    }
    // With the slot already held, takeSlot() is not called at all. It would also refuse, as the
    // job is no longer queued once streamFolder() has started it.
    if (!holdsSlot && !co_await takeSlot(job)) {
        if (self)
            updateFileTaskString(QString());
        co_return;
    }
    // Gives back just a slot taken here; the caller's own guard sees to the other.
    const auto finishSlot = qScopeGuard([self, holdsSlot] {
        if (self && !holdsSlot)
            self->releaseSlot();
    });
    const QPointer<SftpClient> sftp = m_link.sftp();
    if (!sftp) {
        failJob(QStringLiteral("SFTP is not available"));
        co_return;
    }
    updateFileTaskString(QStringLiteral("Download:") + folder);
    const FolderWalkDownload::Result result =
        co_await FolderWalkDownload::run(sftp, job, remote, local, resuming);
    if (!self || !job)
        co_return;
    if (job->stopRequested()) {
        job->fail(QString());
        updateFileTaskString(QString());
        co_return;
    }
    if (!result.error.isEmpty()) {
        // Entries skipped before the failure are kept on the job, so the row can still tell what
        // was left out.
        job->setSkippedEntries(result.skipped);
        failJob(result.error);
        co_return;
    }
    finishFolder(job, result.skipped);
    FileManager::showItem(local);
    emit downloadFinished(local);
}

QCoro::Task<> FileTransfers::upLoadFolder(QString localFolder, QString remoteParent)
{
    // Cleaning drops a trailing slash, after which fileName() would be empty: "/home/a/" gives
    // "a". The root folder still has no name and is refused below.
    const QString clean = QDir::cleanPath(localFolder);
    const QString name = QFileInfo(clean).fileName();
    if (name.isEmpty() || !QFileInfo(clean).isDir()) {
        fail(i18n(QStringLiteral("上传失败")), QStringLiteral("%1: not a folder").arg(localFolder));
        co_return;
    }
    QPointer<TransferJob> job = addJob(TransferJob::Kind::Upload, name + QLatin1Char('/'),
                                       TransferNames::remoteChild(remoteParent, name), clean, true);
    // Awaited to the end, unlike downFolder(), which returns once the download has started.
    co_await runFolderUpload(job, false, std::make_shared<ConflictPolicy>());
}

// Uploads a folder through FolderUpload after settling its name and taking a slot. A failure, a
// skip and a success each send uploadFinished from here, since neither caller does. A stop by the
// user sends nothing.
QCoro::Task<> FileTransfers::runFolderUpload(QPointer<TransferJob> job, bool resuming,
                                             std::shared_ptr<ConflictPolicy> policy)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("上传失败"));
    // Changes when both are kept; failJob holds it by reference, so a later failure names the
    // folder by its new name.
    QString name = QFileInfo(job->localPath()).fileName();
    auto failJob = [&](const QString &reason) {
        if (job)
            job->fail(reason);
        if (self) {
            updateFileTaskString(QString());
            Notices::showToastFail(title, name + QStringLiteral(": ") + reason);
            emit transferFailed(title, name + QStringLiteral(": ") + reason);
            emit uploadFinished({}, {name});
        }
    };
    QPointer<SftpClient> sftp = m_link.sftp();
    if (!sftp) {
        failJob(QStringLiteral("SFTP is not available"));
        co_return;
    }
    if (!resuming) {
        const QString remote = job->remotePath();
        const SshResult<SftpAttributes> there = co_await sftp->lstat(remote);
        if (!self || !job || !sftp)
            co_return;
        if (there) {
            // A taken name is asked about as a file's is; "replace" fills the
            // folder there, replacing files of the same names.
            const std::optional<ConflictChoice> choice = co_await resolve(name, true, policy);
            if (!self || !job || !sftp)
                co_return;
            if (!choice || *choice == ConflictChoice::Skip) {
                job->skip();
                emit uploadFinished({}, {});
                co_return;
            }
            // Something that is not a folder cannot be filled, so even a "replace" gets a new name
            // and leaves it alone. lstat() describes a link and not its target, so a link to a
            // folder is treated the same way.
            if (*choice == ConflictChoice::KeepBoth || !there->isDirectory()) {
                const QString parent = TransferNames::getParentDirAndFolderName(remote).first;
                const SshResult<QList<SftpDirEntry>> listing = co_await sftp->listDirectory(parent);
                if (!self || !job || !sftp)
                    co_return;
                QStringList names;
                if (listing)
                    for (const SftpDirEntry &entry : *listing)
                        names.append(entry.name);
                name = keepBothName(
                    name, [&names](const QString &candidate) { return names.contains(candidate); });
                // FolderUpload::run() below reads the path from the job, as does a later resume,
                // so the new name has to be stored there.
                job->setRemotePath(TransferNames::remoteChild(parent, name));
            }
        }
    }
    if (!co_await takeSlot(job))
        co_return;
    const auto finishSlot = qScopeGuard([self] {
        if (self)
            self->releaseSlot();
    });
    // The client may have been replaced or lost during the wait for a slot.
    sftp = m_link.sftp();
    if (!sftp) {
        failJob(QStringLiteral("SFTP is not available"));
        co_return;
    }
    updateFileTaskString(i18n(QStringLiteral("上传中")) + QLatin1Char(':') + name);
    const FolderUpload::Result result =
        co_await FolderUpload::run(sftp, job, job->localPath(), job->remotePath(), resuming);
    if (!self || !job)
        co_return;
    if (job->stopRequested()) {
        job->fail(QString());
        updateFileTaskString(QString());
        co_return;
    }
    if (!result.error.isEmpty()) {
        job->setSkippedEntries(result.skipped);
        failJob(result.error);
        co_return;
    }
    finishFolder(job, result.skipped);
    emit uploadFinished({name}, {});
}
