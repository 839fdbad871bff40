#pragma once

#include "ssh/sftp_attributes.h"
#include "ssh/sftp_dir_entry.h"
#include "ssh/sftp_packet_reader.h"
#include "ssh/sftp_reply.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_result.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QIODevice;
class SshChannel;

// Asynchronous SFTP v3 client over an "sftp" subsystem channel. Requests are
// multiplexed by id, so listings and transfers overlap on one channel.
// Transfers pipeline like OpenSSH's client: 32 KiB requests raised to the
// server's limits@openssh.com maximum (at most 256 KiB - 1024), ramping up to
// 64 in flight, short reads re-requested, outstanding requests drained after
// an error; a file is never held in memory whole.
class SftpClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY closed)

public:
    using Progress = std::function<void(qint64 bytesDone)>;

    static constexpr quint32 kDefaultChunk = 32 * 1024;
    static constexpr quint32 kMaxChunk = 256 * 1024 - 1024;
    static constexpr int kMaxInFlight = 64;
    // The channel's receive window: libssh's own 1.25 MB halves download speed.
    static constexpr quint32 kReceiveWindow = 4 * 1024 * 1024;
    // Upload data queued in the channel beyond what the peer's window takes.
    static constexpr qint64 kWriteAhead = 4 * 1024 * 1024;

    // Takes ownership of the channel.
    SftpClient(SshChannel *channel, QObject *parent = nullptr);
    ~SftpClient() override;

    // INIT/VERSION and the server's limits; must succeed before anything else.
    QCoro::Task<SshError> initialize();
    bool isOpen() const { return !m_broken; }
    quint32 serverVersion() const { return m_version; }
    quint32 readChunkSize() const { return m_readChunk; }
    quint32 writeChunkSize() const { return m_writeChunk; }
    // Whether the server's VERSION announced the extension
    // ("posix-rename@openssh.com").
    bool hasExtension(QByteArrayView name) const;

    QCoro::Task<SshResult<QByteArray>> open(QString path, quint32 flags,
                                            SftpAttributes attributes = {});
    QCoro::Task<SshError> close(QByteArray handle);
    // Up to length bytes at offset; an empty result means end of file.
    QCoro::Task<SshResult<QByteArray>> read(QByteArray handle, quint64 offset, quint32 length);
    QCoro::Task<SshError> write(QByteArray handle, quint64 offset, QByteArray data);
    QCoro::Task<SshResult<SftpAttributes>> stat(QString path);
    QCoro::Task<SshResult<SftpAttributes>> lstat(QString path);
    QCoro::Task<SshResult<SftpAttributes>> fstat(QByteArray handle);
    // Only the fields whose flags are set change.
    QCoro::Task<SshError> setStat(QString path, SftpAttributes attributes);
    QCoro::Task<SshError> fsetStat(QByteArray handle, SftpAttributes attributes);

    QCoro::Task<SshResult<QByteArray>> openDirectory(QString path);
    // The next batch of entries; an empty list means the listing is complete.
    QCoro::Task<SshResult<QList<SftpDirEntry>>> readDirectory(QByteArray handle);
    // Every entry but "." and "..".
    QCoro::Task<SshResult<QList<SftpDirEntry>>> listDirectory(QString path);

    // SFTP v3's rename refuses an existing target.
    QCoro::Task<SshError> rename(QString from, QString to);
    // rename(2) on the server: replaces an existing target in one step.
    // Only when hasExtension("posix-rename@openssh.com").
    QCoro::Task<SshError> posixRename(QString from, QString to);
    QCoro::Task<SshError> remove(QString path);
    QCoro::Task<SshError> makeDirectory(QString path, quint32 permissions = 0755);
    QCoro::Task<SshError> removeDirectory(QString path);
    // SETSTAT with the given attributes (their flags say which are changed).
    QCoro::Task<SshError> setAttributes(QString path, SftpAttributes attributes);
    // The rwx and set-id bits of a path or an open file (SETSTAT, FSETSTAT):
    // the server's umask applies to open and mkdir, not to these.
    QCoro::Task<SshError> setPermissions(QString path, quint32 permissions);
    QCoro::Task<SshError> setFilePermissions(QByteArray handle, quint32 permissions);
    QCoro::Task<SshResult<QString>> realPath(QString path);

    // Pipelined transfer of an open file from startOffset into a local sink,
    // in order, until end of file. Progress reports the offset reached in the
    // sink (startOffset plus the bytes written so far).
    QCoro::Task<SshError> readFile(QByteArray handle, QIODevice *sink, Progress progress = {},
                                   qint64 sizeHint = -1, quint64 startOffset = 0);
    // Pipelined transfer of a local source (a file or buffer: a read of 0
    // bytes means its end) into an open file from startOffset (a resumed
    // upload; the source is read from where it stands).
    // Progress reports the offset the server acknowledged so far.
    QCoro::Task<SshError> writeFile(QByteArray handle, QIODevice *source, Progress progress = {},
                                    quint64 startOffset = 0);

    QCoro::Task<SshError> download(QString remotePath, QIODevice *sink, Progress progress = {});
    QCoro::Task<SshError> upload(QIODevice *source, QString remotePath, Progress progress = {});

signals:
    void closed();

private:
    using ReplyHandler = std::function<void(SshResult<SftpReply>)>;

    void send(quint8 type, QByteArrayView payload, ReplyHandler handler);
    QCoro::Task<SshResult<SftpReply>> call(quint8 type, QByteArray payload);
    QCoro::Task<SshError> callForStatus(quint8 type, QByteArray payload, QString what);
    QCoro::Task<SshResult<SftpAttributes>> callForAttributes(quint8 type, QByteArray payload,
                                                             QString what);
    QCoro::Task<SshResult<QByteArray>> callForHandle(quint8 type, QByteArray payload, QString what);
    void onData(const QByteArray &data);
    void fail(const SshError &error);

    static SshError statusError(const SftpReply &reply, const QString &what);
    static SshError unexpected(const SftpReply &reply, const QString &what);
    static QByteArray pathPayload(const QString &path);

    QPointer<SshChannel> m_channel;
    SftpPacketReader m_reader;
    QHash<quint32, ReplyHandler> m_pending;
    std::function<void(SshResult<SftpReply>)> m_versionHandler;
    quint32 m_nextId = 1;
    quint32 m_version = 0;
    quint32 m_readChunk = kDefaultChunk;
    quint32 m_writeChunk = kDefaultChunk;
    bool m_broken = false;
    SshError m_brokenError;
    QList<QPair<QByteArray, QByteArray>> m_extensions;
};
