/*
 * Speaks the client side of SFTP version 3 over one SSH channel. send() numbers a request and
 * parks its handler in m_pending; onData() cuts the incoming bytes into packets and calls the
 * handler whose id matches. call() makes that awaitable, and the typed wrappers on top of it sort
 * replies into results and errors, while readFile() and writeFile() use send() directly to keep
 * several requests in flight. initialize() has to complete before other requests, since it agrees
 * the version and sets the chunk sizes. A closed channel or a protocol violation ends in fail(),
 * which answers everything still waiting and leaves the client broken.
 */
#include "ssh/sftp_client.h"

#include "async/async_queue.h"
#include "async/one_shot.h"
#include "core/logging.h"
#include "ssh/sftp_packet.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <QCoroTimer>
#include <QIODevice>
#include <QtEndian>
#include <map>

using namespace std::chrono_literals;

namespace {

// One answered request of readFile() or writeFile(). A reply carries only an id, so the range that
// was asked for is kept beside it.
struct Completion
{
    quint64 offset = 0;
    quint32 length = 0;
    SshResult<SftpReply> reply = SftpReply();
};

// Reads eight bytes, most significant first: 00 00 00 00 00 00 04 00 gives 0x0400 = 1024. The
// caller must make sure that pos + 8 bytes exist.
quint64 readU64(const QByteArray &data, qsizetype pos)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        // Without the cast a byte such as 0xFF could be sign-extended, and the OR would set all
        // the higher bits.
        value = (value << 8) | quint8(data[pos + i]);
    }
    return value;
}

} // namespace

SftpClient::SftpClient(SshChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
{
    // The channel becomes a child and is destroyed along with this client.
    channel->setParent(this);
    channel->setReceiveWindow(kReceiveWindow);
    connect(channel, &SshChannel::dataReceived, this, &SftpClient::onData);
    // Even an orderly close counts as a failure here, because requests without a reply will never
    // get one.
    connect(channel, &SshChannel::closed, this, [this] {
        fail(SshError(SshError::Kind::Socket, QStringLiteral("The SFTP channel closed")));
    });
}

SftpClient::~SftpClient()
{
    // Whoever still waits gets an answer instead of hanging forever.
    fail(SshError(SshError::Kind::Socket, QStringLiteral("The SFTP client was closed")));
}

// Looks in the list that initialize() stored, so before that it finds nothing.
bool SftpClient::hasExtension(QByteArrayView name) const
{
    for (const auto &extension : m_extensions) {
        if (extension.first == name) {
            return true;
        }
    }
    return false;
}

// A path goes out as a length-prefixed UTF-8 string. Callers append the remaining fields in the
// order the request type prescribes.
QByteArray SftpClient::pathPayload(const QString &path)
{
    QByteArray payload;
    SftpPacket::appendString(payload, path.toUtf8());
    return payload;
}

SshError SftpClient::statusError(const SftpReply &reply, const QString &what)
{
    // The server's own words are preferred, unless they are blank or the bare "Failure"; then the
    // text for the code stands in. The code itself stays in the error, where removeDirectory()
    // tests it.
    QString text = reply.statusMessage.trimmed();
    const QString standard = SftpPacket::statusText(reply.statusCode);
    if (text.isEmpty() || text == QLatin1String("Failure")) {
        text = standard;
    }
    return SshError(SshError::Kind::Sftp, QStringLiteral("%1: %2").arg(what, text),
                    int(reply.statusCode));
}

SshError SftpClient::unexpected(const SftpReply &reply, const QString &what)
{
    return SshError(SshError::Kind::Protocol,
                    QStringLiteral("%1: unexpected SFTP reply type %2").arg(what).arg(reply.type));
}

void SftpClient::fail(const SshError &error)
{
    // Only the first failure is stored, and it is the one later requests are answered with.
    // Closing the channel below can lead back in here; the flag keeps closed() from being emitted
    // twice.
    const bool wasBroken = m_broken;
    if (!m_broken) {
        m_broken = true;
        m_brokenError = error;
        qCWarning(lcSftp) << "SFTP session ended:" << error.message();
    }
    // A handler can resume a coroutine whose owner deletes this client, so the guard is checked
    // after each call.
    QPointer<SftpClient> guard(this);
    if (m_versionHandler) {
        auto handler = std::exchange(m_versionHandler, nullptr);
        handler(error);
        if (!guard) {
            return;
        }
    }
    // Each round starts again from begin() and removes the entry before calling it, as a handler
    // may change the map. The loop still ends: with m_broken set, send() answers new requests at
    // once and adds none.
    while (!m_pending.isEmpty()) {
        auto it = m_pending.begin();
        ReplyHandler handler = std::move(it.value());
        m_pending.erase(it);
        handler(error);
        if (!guard) {
            return;
        }
    }
    if (!wasBroken) {
        if (m_channel) {
            m_channel->close();
        }
        emit closed();
    }
}

// The handler runs once: right here if the client cannot send, otherwise from onData() or fail().
// Callers must be ready for it to run before send() returns.
void SftpClient::send(quint8 type, QByteArrayView payload, ReplyHandler handler)
{
    if (m_broken || !m_channel) {
        handler(m_broken ? m_brokenError
                         : SshError(SshError::Kind::Socket, QStringLiteral("SFTP is not open")));
        return;
    }
    quint32 id = m_nextId++;
    // Ids wrap around after 2^32 requests. Zero is skipped, and so is an id whose reply is still
    // awaited, since reusing it would overwrite that handler.
    while (id == 0 || m_pending.contains(id)) {
        id = m_nextId++;
    }
    // Registered before the write, so the handler is in place however soon the reply comes.
    m_pending.insert(id, std::move(handler));
    m_channel->write(SftpPacket::request(type, id, payload));
}

void SftpClient::onData(const QByteArray &data)
{
    m_reader.feed(data);
    QPointer<SftpClient> guard(this);
    // One delivery may hold part of a packet or several. Both conditions are tested again each
    // round, because the handler just called may have destroyed or broken the client.
    while (guard && !m_broken) {
        auto next = m_reader.next();
        if (!next) {
            fail(next.error());
            return;
        }
        // Only part of a packet is there; the reader keeps it until the next delivery.
        if (!next->has_value()) {
            return;
        }
        SshResult<SftpReply> reply = SftpPacket::decode(**next);
        if (!reply) {
            fail(reply.error());
            return;
        }
        // The version packet carries no request id and so has a handler of its own. That handler
        // is cleared as it is used, which makes a second version packet a protocol error.
        if (reply->type == SftpPacket::Version) {
            if (!m_versionHandler) {
                fail(SshError(SshError::Kind::Protocol,
                              QStringLiteral("Unexpected SFTP version packet")));
                return;
            }
            std::exchange(m_versionHandler, nullptr)(std::move(reply));
            continue;
        }
        auto it = m_pending.find(reply->id);
        if (it == m_pending.end()) {
            fail(SshError(SshError::Kind::Protocol,
                          QStringLiteral("SFTP reply to unknown request %1").arg(reply->id)));
            return;
        }
        ReplyHandler handler = std::move(it.value());
        // Erased before the call: the handler may send another request, and that insertion could
        // invalidate the iterator.
        m_pending.erase(it);
        handler(std::move(reply));
    }
}

QCoro::Task<SshError> SftpClient::initialize()
{
    if (!m_channel || m_broken) {
        co_return SshError(SshError::Kind::Channel, QStringLiteral("SFTP channel not open"));
    }
    OneShot<SshResult<SftpReply>> version;
    // The lambda refers to a local of this coroutine, whose frame stays suspended until the reply
    // or fail() sets the value.
    m_versionHandler = [&version](SshResult<SftpReply> reply) { version.set(std::move(reply)); };
    m_channel->write(SftpPacket::init(3));
    SshResult<SftpReply> reply = co_await version.wait();
    if (!reply) {
        co_return reply.error();
    }
    if (reply->version < 3) {
        fail(SshError(SshError::Kind::Protocol,
                      QStringLiteral("SFTP version %1 is not supported").arg(reply->version)));
        co_return m_brokenError;
    }
    m_version = reply->version;
    m_extensions = reply->extensions;
    bool hasLimits = false;
    for (const auto &extension : reply->extensions) {
        hasLimits = hasLimits || extension.first == "limits@openssh.com";
    }
    if (hasLimits) {
        QByteArray payload;
        SftpPacket::appendString(payload, "limits@openssh.com");
        SshResult<SftpReply> limits = co_await call(SftpPacket::Extended, payload);
        // Limits are optional: if the query fails or the answer is too short, the chunk sizes stay
        // as they were. The reply holds four 64-bit numbers, 32 bytes, of which the first three
        // are used.
        if (limits && limits->type == SftpPacket::ExtendedReply && limits->data.size() >= 32) {
            const quint64 maxPacket = readU64(limits->data, 0);
            const quint64 maxRead = readU64(limits->data, 8);
            const quint64 maxWrite = readU64(limits->data, 16);
            // Room for the request header inside the server's packet limit.
            const quint64 packetRoom = maxPacket > 1024 ? maxPacket - 1024 : 0;
            // Takes the smallest of our own maximum, the server's limit and the packet room, but
            // at least 512. A limit of 0 means none was stated. With a packet limit of 34000 the
            // room is 34000 - 1024 = 32976, so a write limit of 65536 comes down to 32976, or to
            // kMaxChunk if that is smaller.
            const auto pick = [&](quint64 limit) {
                quint64 size = kMaxChunk;
                if (limit > 0) {
                    size = std::min<quint64>(size, limit);
                }
                if (packetRoom > 0) {
                    size = std::min<quint64>(size, packetRoom);
                }
                return quint32(std::max<quint64>(size, 512));
            };
            m_readChunk = pick(maxRead);
            m_writeChunk = pick(maxWrite);
        }
    }
    qCInfo(lcSftp) << "SFTP version" << m_version << "read chunk" << m_readChunk << "write chunk"
                   << m_writeChunk;
    co_return SshError();
}

// Turns the callback of send() into something to await. The result lives in this frame, and the
// wait does end, because send() and fail() answer the handler even when the client breaks.
QCoro::Task<SshResult<SftpReply>> SftpClient::call(quint8 type, QByteArray payload)
{
    OneShot<SshResult<SftpReply>> result;
    send(type, payload, [&result](SshResult<SftpReply> reply) { result.set(std::move(reply)); });
    co_return co_await result.wait();
}

// For requests whose only answer is a status. An error of the session is passed on unchanged; a
// refusal by the server gets what, a path or an operation, in front of its text.
QCoro::Task<SshError> SftpClient::callForStatus(quint8 type, QByteArray payload, QString what)
{
    SshResult<SftpReply> reply = co_await call(type, std::move(payload));
    if (!reply) {
        co_return reply.error();
    }
    if (reply->type != SftpPacket::Status) {
        co_return unexpected(*reply, what);
    }
    if (reply->statusCode != SftpPacket::Ok) {
        co_return statusError(*reply, what);
    }
    co_return SshError();
}

QCoro::Task<SshResult<SftpAttributes>>
SftpClient::callForAttributes(quint8 type, QByteArray payload, QString what)
{
    SshResult<SftpReply> reply = co_await call(type, std::move(payload));
    if (!reply) {
        co_return reply.error();
    }
    // Success arrives as an Attrs packet, so a status is treated as a failure here whatever its
    // code.
    if (reply->type == SftpPacket::Status) {
        co_return statusError(*reply, what);
    }
    if (reply->type != SftpPacket::Attrs) {
        co_return unexpected(*reply, what);
    }
    co_return reply->attributes;
}

QCoro::Task<SshResult<QByteArray>> SftpClient::callForHandle(quint8 type, QByteArray payload,
                                                             QString what)
{
    SshResult<SftpReply> reply = co_await call(type, std::move(payload));
    if (!reply) {
        co_return reply.error();
    }
    // As with attributes, a status in place of the expected packet means that the request failed.
    if (reply->type == SftpPacket::Status) {
        co_return statusError(*reply, what);
    }
    if (reply->type != SftpPacket::Handle) {
        co_return unexpected(*reply, what);
    }
    co_return reply->handle;
}

// The returned handle stays open on the server until close() is called with it. Arguments are
// taken by value, since the coroutine can outlast the caller's own copies.
QCoro::Task<SshResult<QByteArray>> SftpClient::open(QString path, quint32 flags,
                                                    SftpAttributes attributes)
{
    QByteArray payload = pathPayload(path);
    SftpPacket::appendU32(payload, flags);
    payload.append(attributes.encode());
    co_return co_await callForHandle(SftpPacket::Open, payload, path);
}

QCoro::Task<SshError> SftpClient::close(QByteArray handle)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    const QString what = QStringLiteral("close");
    co_return co_await callForStatus(SftpPacket::Close, payload, what);
}

// Sends a single request. An empty result stands for the end of the file, and fewer bytes than
// asked are no error: the caller has to ask for the rest. More than asked is a protocol error.
QCoro::Task<SshResult<QByteArray>> SftpClient::read(QByteArray handle, quint64 offset,
                                                    quint32 length)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    SftpPacket::appendU64(payload, offset);
    SftpPacket::appendU32(payload, length);
    SshResult<SftpReply> reply = co_await call(SftpPacket::Read, payload);
    if (!reply) {
        co_return reply.error();
    }
    if (reply->type == SftpPacket::Status) {
        if (reply->statusCode == SftpPacket::Eof) {
            co_return QByteArray();
        }
        co_return statusError(*reply, QStringLiteral("read"));
    }
    if (reply->type != SftpPacket::Data || reply->data.size() > qsizetype(length)) {
        co_return unexpected(*reply, QStringLiteral("read"));
    }
    co_return reply->data;
}

// Sends data as one packet without splitting it, so its size is the caller's concern.
QCoro::Task<SshError> SftpClient::write(QByteArray handle, quint64 offset, QByteArray data)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    SftpPacket::appendU64(payload, offset);
    SftpPacket::appendString(payload, data);
    const QString what = QStringLiteral("write");
    co_return co_await callForStatus(SftpPacket::Write, payload, what);
}

QCoro::Task<SshResult<SftpAttributes>> SftpClient::stat(QString path)
{
    const QByteArray payload = pathPayload(path);
    co_return co_await callForAttributes(SftpPacket::Stat, payload, path);
}

// Unlike stat(), this does not follow a symbolic link but describes the link itself.
QCoro::Task<SshResult<SftpAttributes>> SftpClient::lstat(QString path)
{
    const QByteArray payload = pathPayload(path);
    co_return co_await callForAttributes(SftpPacket::Lstat, payload, path);
}

QCoro::Task<SshResult<SftpAttributes>> SftpClient::fstat(QByteArray handle)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    const QString what = QStringLiteral("fstat");
    co_return co_await callForAttributes(SftpPacket::Fstat, payload, what);
}

QCoro::Task<SshError> SftpClient::setStat(QString path, SftpAttributes attributes)
{
    QByteArray payload = pathPayload(path);
    payload.append(attributes.encode());
    co_return co_await callForStatus(SftpPacket::Setstat, payload, path);
}

QCoro::Task<SshError> SftpClient::fsetStat(QByteArray handle, SftpAttributes attributes)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    payload.append(attributes.encode());
    const QString what = QStringLiteral("fsetstat");
    co_return co_await callForStatus(SftpPacket::Fsetstat, payload, what);
}

QCoro::Task<SshResult<QByteArray>> SftpClient::openDirectory(QString path)
{
    const QByteArray payload = pathPayload(path);
    co_return co_await callForHandle(SftpPacket::Opendir, payload, path);
}

// Returns one batch; the caller repeats until the list is empty, which stands for the end. A Name
// packet without entries is therefore refused, as it would pass for the end of the directory.
QCoro::Task<SshResult<QList<SftpDirEntry>>> SftpClient::readDirectory(QByteArray handle)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    SshResult<SftpReply> reply = co_await call(SftpPacket::Readdir, payload);
    if (!reply) {
        co_return reply.error();
    }
    if (reply->type == SftpPacket::Status) {
        if (reply->statusCode == SftpPacket::Eof) {
            co_return QList<SftpDirEntry>();
        }
        co_return statusError(*reply, QStringLiteral("readdir"));
    }
    if (reply->type != SftpPacket::Name || reply->entries.isEmpty()) {
        co_return unexpected(*reply, QStringLiteral("readdir"));
    }
    co_return reply->entries;
}

QCoro::Task<SshResult<QList<SftpDirEntry>>> SftpClient::listDirectory(QString path)
{
    SshResult<QByteArray> handle = co_await openDirectory(path);
    if (!handle) {
        co_return handle.error();
    }
    QList<SftpDirEntry> entries;
    SshError error;
    for (;;) {
        SshResult<QList<SftpDirEntry>> batch = co_await readDirectory(*handle);
        if (!batch) {
            error = batch.error();
            break;
        }
        if (batch->isEmpty()) {
            break;
        }
        for (SftpDirEntry &entry : *batch) {
            // With these two left out, an empty list means an empty directory, which
            // removeDirectory() relies on.
            if (entry.name != QLatin1String(".") && entry.name != QLatin1String("..")) {
                entries.append(std::move(entry));
            }
        }
    }
    // The handle is closed after a failed read too. The read error is the one reported, as it came
    // first.
    SshError closeError = co_await close(*handle);
    if (error) {
        co_return error;
    }
    if (closeError) {
        co_return closeError;
    }
    co_return entries;
}

QCoro::Task<SshError> SftpClient::rename(QString from, QString to)
{
    QByteArray payload = pathPayload(from);
    SftpPacket::appendString(payload, to.toUtf8());
    const QString what = QStringLiteral("rename %1 to %2").arg(from, to);
    co_return co_await callForStatus(SftpPacket::Rename, payload, what);
}

// An OpenSSH extension that replaces an existing target as rename(2) does. It is sent without a
// check, so the caller should ask hasExtension() first. The extension's name leads the payload,
// followed by the two paths.
QCoro::Task<SshError> SftpClient::posixRename(QString from, QString to)
{
    QByteArray payload;
    SftpPacket::appendString(payload, "posix-rename@openssh.com");
    SftpPacket::appendString(payload, from.toUtf8());
    SftpPacket::appendString(payload, to.toUtf8());
    const QString what = QStringLiteral("rename %1 to %2").arg(from, to);
    co_return co_await callForStatus(SftpPacket::Extended, payload, what);
}

QCoro::Task<SshError> SftpClient::remove(QString path)
{
    const QByteArray payload = pathPayload(path);
    co_return co_await callForStatus(SftpPacket::Remove, payload, path);
}

QCoro::Task<SshError> SftpClient::makeDirectory(QString path, quint32 permissions)
{
    QByteArray payload = pathPayload(path);
    SftpAttributes attributes;
    // Only this flag is set, so the server is told nothing about size, owner or times.
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = permissions;
    payload.append(attributes.encode());
    co_return co_await callForStatus(SftpPacket::Mkdir, payload, path);
}

QCoro::Task<SshError> SftpClient::setAttributes(QString path, SftpAttributes attributes)
{
    QByteArray payload = pathPayload(path);
    payload.append(attributes.encode());
    co_return co_await callForStatus(SftpPacket::Setstat, payload, path);
}

QCoro::Task<SshError> SftpClient::setPermissions(QString path, quint32 permissions)
{
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = permissions;
    co_return co_await setAttributes(std::move(path), attributes);
}

// Works on an open handle, so it reaches the file that was opened even if its path has since been
// renamed.
QCoro::Task<SshError> SftpClient::setFilePermissions(QByteArray handle, quint32 permissions)
{
    QByteArray payload;
    SftpPacket::appendString(payload, handle);
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = permissions;
    payload.append(attributes.encode());
    co_return co_await callForStatus(SftpPacket::Fsetstat, payload, QStringLiteral("fsetstat"));
}

QCoro::Task<SshError> SftpClient::removeDirectory(QString path)
{
    const QByteArray payload = pathPayload(path);
    SshError error = co_await callForStatus(SftpPacket::Rmdir, payload, path);
    if (error.kind() == SshError::Kind::Sftp && error.sftpStatus() == SftpPacket::Failure) {
        // SFTP v3 has no code for it; the server says only "Failure".
        SshResult<QList<SftpDirEntry>> entries = co_await listDirectory(path);
        // Only the wording changes; the status code stays the same. If the listing fails or turns
        // out empty, the server's original error is returned.
        if (entries && !entries->isEmpty()) {
            co_return SshError(SshError::Kind::Sftp,
                               QStringLiteral("%1: Directory not empty").arg(path),
                               error.sftpStatus());
        }
    }
    co_return error;
}

QCoro::Task<SshResult<QString>> SftpClient::realPath(QString path)
{
    const QByteArray payload = pathPayload(path);
    SshResult<SftpReply> reply = co_await call(SftpPacket::Realpath, payload);
    if (!reply) {
        co_return reply.error();
    }
    if (reply->type == SftpPacket::Status) {
        co_return statusError(*reply, path);
    }
    // The resolved path comes as a Name packet, the type used for listings, and must hold exactly
    // one entry.
    if (reply->type != SftpPacket::Name || reply->entries.size() != 1) {
        co_return unexpected(*reply, path);
    }
    co_return reply->entries.first().name;
}

// Keeps several reads in flight and puts their replies back in order before writing. nextOffset is
// the next range to ask for; written is the point up to which the sink has everything. The sink is
// not moved to startOffset, so the caller has to position it. A negative sizeHint means the size
// is unknown, and progress reports absolute offsets, startOffset included. The handle stays open.
QCoro::Task<SshError> SftpClient::readFile(QByteArray handle, QIODevice *sink, Progress progress,
                                           qint64 sizeHint, quint64 startOffset)
{
    QPointer<SftpClient> self(this);
    AsyncQueue<Completion> completions;
    std::map<quint64, QByteArray> waiting; // arrived ahead of a gap
    std::deque<std::pair<quint64, quint32>> retries;
    quint64 nextOffset = startOffset;
    quint64 written = startOffset;
    int inFlight = 0;
    int maxInFlight = 1;
    bool eof = false;
    SshError error;
    const quint32 chunk = m_readChunk;

    const auto issue = [&](quint64 offset, quint32 length) {
        QByteArray payload;
        SftpPacket::appendString(payload, handle);
        SftpPacket::appendU64(payload, offset);
        SftpPacket::appendU32(payload, length);
        // Counted before send(), which on a broken client answers within the call.
        ++inFlight;
        send(SftpPacket::Read, payload, [&completions, offset, length](SshResult<SftpReply> reply) {
            completions.push(Completion{offset, length, std::move(reply)});
        });
    };

    for (;;) {
        while (self && !error && inFlight < maxInFlight) {
            // Missing pieces go first: they lie before data already held in waiting, which cannot
            // be written until they arrive.
            if (!retries.empty()) {
                const auto [offset, length] = retries.front();
                retries.pop_front();
                issue(offset, length);
            } else if (!eof) {
                // Past the known size only one probe at a time, to see the end.
                if (sizeHint >= 0 && nextOffset >= quint64(sizeHint) && inFlight > 0) {
                    break;
                }
                issue(nextOffset, chunk);
                nextOffset += chunk;
            } else {
                break;
            }
        }
        // The handlers refer to completions in this frame, so the loop leaves only when none is
        // outstanding, after an error as well.
        if (inFlight == 0) {
            break;
        }
        Completion done = co_await completions.next();
        --inFlight;
        if (error) {
            continue; // draining what is still out
        }
        if (!done.reply) {
            error = done.reply.error();
            continue;
        }
        const SftpReply &reply = *done.reply;
        if (reply.type == SftpPacket::Status) {
            if (reply.statusCode == SftpPacket::Eof) {
                // Stops requests for new ranges only. Replies still on their way and queued
                // remainders are handled as before.
                eof = true;
            } else {
                error = statusError(reply, QStringLiteral("read"));
            }
            continue;
        }
        // An empty Data packet is refused because its remainder would be the same range again, and
        // the loop could repeat forever.
        if (reply.type != SftpPacket::Data || reply.data.isEmpty() ||
            reply.data.size() > qsizetype(done.length)) {
            error = unexpected(reply, QStringLiteral("read"));
            continue;
        }
        const auto got = quint32(reply.data.size());
        // A short reply has its remainder asked for again. With 32768-byte chunks and a file of
        // 100000 bytes, the read at 98304 returns 1696; the remaining 31072 are requested at
        // 100000, and the answer to that is the end of file.
        if (got < done.length) {
            retries.emplace_back(done.offset + got, done.length - got);
        }
        // Everything below written is already in the sink and cannot be replaced.
        if (done.offset < written) {
            error = SshError(SshError::Kind::Protocol, QStringLiteral("read: overlapping data"));
            continue;
        }
        waiting.emplace(done.offset, reply.data);
        // The pipeline starts with one request and widens by one for each good reply, so a small
        // file does not set off a burst of reads beyond its end.
        maxInFlight = std::min(maxInFlight + 1, kMaxInFlight);
        qint64 before = qint64(written);
        // The map is sorted by offset, so only its first entry can continue the file. If the block
        // at 32768 arrives before the one at 0, it waits here, and both are written once the first
        // is in.
        while (!waiting.empty() && waiting.begin()->first == written) {
            const QByteArray &data = waiting.begin()->second;
            // A partial write counts as a failure; going on would shift all the data after it.
            if (sink->write(data) != data.size()) {
                error = SshError(
                    SshError::Kind::Local,
                    QStringLiteral("Cannot write the local file: %1").arg(sink->errorString()));
                break;
            }
            written += quint64(data.size());
            waiting.erase(waiting.begin());
        }
        if (progress && qint64(written) != before && !error) {
            progress(qint64(written));
        }
    }
    // Comes before the gap test: with the client gone the transfer is incomplete, whatever has
    // been written so far.
    if (!self) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("The SFTP client was closed"));
    }
    // Blocks left over were never joined to the part already written, so the file has a hole and
    // must not be reported as complete.
    if (!error && !waiting.empty()) {
        error = SshError(SshError::Kind::Protocol,
                         QStringLiteral("read: the server left a gap before end of file"));
    }
    co_return error;
}

// Reads source from its current position; startOffset applies only to the remote file, so the
// caller has to line the two up. Returning without an error means that the source was read to its
// end and each block was confirmed.
QCoro::Task<SshError> SftpClient::writeFile(QByteArray handle, QIODevice *source, Progress progress,
                                            quint64 startOffset)
{
    QPointer<SftpClient> self(this);
    AsyncQueue<Completion> completions;
    quint64 offset = startOffset;
    qint64 acknowledged = qint64(startOffset);
    int inFlight = 0;
    bool sourceDone = false;
    SshError error;
    const quint32 chunk = m_writeChunk;
    // Bytes read from the file since the loop last had a turn: replies are
    // delivered inside the connection's pump and resume this coroutine
    // there, so on a fast link (or a slow build) one pump could otherwise
    // keep refilling the pipeline for many megabytes.
    qint64 sentSinceTurn = 0;

    for (;;) {
        if (sentSinceTurn >= kWriteAhead) {
            co_await QCoro::sleepFor(0ms);
            sentSinceTurn = 0;
        }
        // Only as much ahead of the peer's window as refills it: the rest
        // would wait in the channel's queue, cost memory and hold the loop
        // reading the file in one long burst.
        while (self && !error && !sourceDone && inFlight < kMaxInFlight &&
               (!m_channel || m_channel->bytesToWrite() < kWriteAhead)) {
            // The file is read straight into the request, behind its header.
            QByteArray payload;
            SftpPacket::appendString(payload, handle);
            SftpPacket::appendU64(payload, offset);
            // The extra four bytes are the length prefix of the data. A 4-byte handle takes 4 + 4
            // bytes and the offset 8, so the prefix sits at 16 and the data starts at 20.
            const qsizetype header = payload.size() + 4;
            payload.resize(header + qsizetype(chunk));
            const qint64 got = source->read(payload.data() + header, chunk);
            if (got < 0) {
                // A short upload must never look like a finished one.
                error = SshError(
                    SshError::Kind::Local,
                    QStringLiteral("Cannot read the local file: %1").arg(source->errorString()));
                break;
            }
            // Zero is taken as the end of the file, so the source must not return it while more is
            // still to come.
            if (got == 0) {
                sourceDone = true;
                break;
            }
            // The buffer was sized for a full chunk. It is cut to what was read, and only then can
            // the length prefix, big-endian, be filled in.
            payload.truncate(header + qsizetype(got));
            qToBigEndian(quint32(got), payload.data() + header - 4);
            ++inFlight;
            const auto length = quint32(got);
            send(SftpPacket::Write, payload,
                 [&completions, offset, length](SshResult<SftpReply> reply) {
                     completions.push(Completion{offset, length, std::move(reply)});
                 });
            offset += length;
            sentSinceTurn += length;
            if (sentSinceTurn >= kWriteAhead)
                break;
        }
        if (inFlight == 0 && !sourceDone && !error && sentSinceTurn >= kWriteAhead)
            continue;
        if (inFlight == 0 && !sourceDone && !error && self) {
            // Nothing of ours in flight, yet the channel's queue is full:
            // other transfers filled it. Wait for it to drain; ending here
            // would report a file that was never sent as complete.
            co_await QCoro::sleepFor(1ms);
            sentSinceTurn = 0;
            continue;
        }
        if (inFlight == 0) {
            break;
        }
        Completion done = co_await completions.next();
        --inFlight;
        // After an error nothing new is sent, but the outstanding replies are still collected,
        // because their handlers refer to this frame.
        if (error) {
            continue;
        }
        if (!done.reply) {
            error = done.reply.error();
            continue;
        }
        if (done.reply->type != SftpPacket::Status) {
            error = unexpected(*done.reply, QStringLiteral("write"));
            continue;
        }
        if (done.reply->statusCode != SftpPacket::Ok) {
            error = statusError(*done.reply, QStringLiteral("write"));
            continue;
        }
        // A sum of confirmed lengths, not a position: if a later block is confirmed before an
        // earlier one, this number is no offset to resume from.
        acknowledged += done.length;
        if (progress) {
            progress(acknowledged);
        }
    }
    if (!self) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("The SFTP client was closed"));
    }
    co_return error;
}

QCoro::Task<SshError> SftpClient::download(QString remotePath, QIODevice *sink, Progress progress)
{
    QPointer<SftpClient> self(this);
    SshResult<QByteArray> handle = co_await open(remotePath, SftpPacket::OpenRead);
    if (!handle) {
        co_return handle.error();
    }
    qint64 size = -1;
    SshResult<SftpAttributes> attributes = co_await fstat(*handle);
    // A missing size is no error. The hint stays -1, and readFile() finds the end from the
    // server's replies.
    if (attributes && attributes->hasSize()) {
        size = qint64(attributes->size);
    }
    SshError error = co_await readFile(*handle, sink, std::move(progress), size);
    // Closing the handle would use this client, which no longer exists.
    if (!self) {
        co_return error;
    }
    SshError closeError = co_await close(*handle);
    co_return error ? error : closeError;
}

QCoro::Task<SshError> SftpClient::upload(QIODevice *source, QString remotePath, Progress progress)
{
    QPointer<SftpClient> self(this);
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = 0644;
    // The old content is discarded as soon as the file opens, so an upload that fails later leaves
    // a partial file under this name.
    SshResult<QByteArray> handle = co_await open(
        remotePath, SftpPacket::OpenWrite | SftpPacket::OpenCreate | SftpPacket::OpenTruncate,
        attributes);
    if (!handle) {
        co_return handle.error();
    }
    SshError error = co_await writeFile(*handle, source, std::move(progress));
    if (!self) {
        co_return error;
    }
    SshError closeError = co_await close(*handle);
    // The transfer's own error wins; otherwise a failed close fails the upload, since a server may
    // report a write problem only then.
    co_return error ? error : closeError;
}
