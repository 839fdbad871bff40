// The ZMODEM part of MyTerm: what happens to files the server sends or asks
// for inside the terminal.
#include "async/one_shot.h"
#include "async/start_owned.h"
#include "core/file_pick_prompt.h"
#include "core/folder_pick_prompt.h"
#include "core/logging.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "session/terminal_session.h"
#include "session/transfer_names.h"
#include "session/with_progress.h"
#include "vt/terminal_model.h"
#include "zmodem/zmodem_incoming_file.h"
#include "zmodem/zmodem_mux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// "name: 37.5%", redrawn over the line it stands on.
QByteArray progressText(const QString &name, qint64 count, qint64 total)
{
    // Capped because count can pass total, for instance when the announced length was too small;
    // 375 of 1000 gives 37.5. total must not be zero, which writeProgress checks.
    const double share = qMin(100.0, double(count) / double(total) * 100.0);
    // The carriage return goes to the start of the line and ESC [K erases to its end, so a shorter
    // text leaves no remains of a longer one.
    return (QStringLiteral("\r\033[K") + name + QStringLiteral(": ") +
            QString::number(share, 'f', 1) + QLatin1Char('%'))
        .toUtf8();
}

// The text after the last slash or backslash.
QString lastSegment(const QString &pathName)
{
    // A missing separator counts as -1, so without either one cut + 1 is 0 and the whole name
    // comes back. "a/b\c" gives "c", and "dir/" gives the empty text.
    const qsizetype cut =
        qMax(pathName.lastIndexOf(QLatin1Char('/')), pathName.lastIndexOf(QLatin1Char('\\')));
    return pathName.mid(cut + 1);
}

// A file being received, under a hidden name of its own beside the target:
// a transfer that breaks off leaves nothing under a real name.
// (Not named after the file: a name near the length limit must still fit.)
std::unique_ptr<QFile> openPartFile(const QString &root, QString *error)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto part = std::make_unique<QFile>(
            QStringLiteral("%1/.kestrun-%2.part")
                .arg(root)
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // NewOnly: never into a file (or through a link) that is there already.
        if (part->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return part;
        *error = part->errorString();
        if (!part->exists())
            break;
    }
    return nullptr;
}

// Gives the received file the wanted name, or the first free "name (n).ext"
// when that is taken: what the server sends never replaces a file the user
// has. The claim of a name is atomic (a hard link fails on an existing
// name), so a file that appears meanwhile is not replaced either.
std::optional<QString> placeWithoutReplacing(const QString &part, const QString &wanted,
                                             QString *error)
{
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = n == 0 ? wanted : TransferNames::numberedName(wanted, n);
#ifdef Q_OS_UNIX
        const QByteArray from = QFile::encodeName(part);
        const QByteArray to = QFile::encodeName(candidate);
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        // File systems without hard links (FAT on a stick): look, then move.
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
#endif
        if (QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink())
            continue;
        if (QFile::rename(part, candidate))
            return candidate;
        *error = QStringLiteral("cannot rename the received file");
        return std::nullopt;
    }
    *error = QStringLiteral("no free name");
    return std::nullopt;
}

} // namespace

ZmodemMux *MyTerm::zmodemMux() const
{
    return m_session ? m_session->mux() : nullptr;
}

bool MyTerm::zmodemTransferActive() const
{
    const ZmodemMux *mux = zmodemMux();
    return mux && mux->transferActive();
}

void MyTerm::cancelZmodemTransfer()
{
    if (ZmodemMux *mux = zmodemMux())
        mux->cancelTransfer();
}

void MyTerm::wireZmodem(ZmodemMux *mux)
{
    connect(mux, &ZmodemMux::transferActiveChanged, this, &MyTerm::zmodemTransferActiveChanged);
    // The raw pointer becomes a QPointer in the parameter of _handleFileOffer, so the coroutine
    // can notice when the offer is deleted while a dialog is open.
    mux->setFileOfferHandler([this](ZmodemIncomingFile *offer) {
        startOwned(this, _handleFileOffer(offer), QStringLiteral("ZMODEM receive"));
    });
    mux->setFileRequestHandler([this](std::function<void(ZmodemMux::OfferList)> answer) {
        startOwned(
            this, _handleFileRequest(),
            [answer](QList<ZmodemOutgoingFile> offers) { answer(std::move(offers)); },
            QStringLiteral("ZMODEM send"));
    });
}

void MyTerm::writeProgress(const QString &name, qint64 count, qint64 total, QString *shown)
{
    // An empty file or a length of zero draws nothing, which also keeps progressText from dividing
    // by zero.
    if (total <= 0)
        return;
    const QByteArray text = progressText(name, count, total);
    // A redraw that would show the same figure is left out: a large file
    // would otherwise redraw the line for every block.
    if (shown && *shown == QString::fromUtf8(text))
        return;
    // shown carries the last text from one call to the next, so the caller must pass the same
    // string for a whole transfer. 37.51% and 37.54% both print as 37.5%, and the second is
    // dropped.
    if (shown)
        *shown = QString::fromUtf8(text);
    m_terminal->write(text);
}

QCoro::Task<> MyTerm::_handleFileOffer(QPointer<ZmodemIncomingFile> offer)
{
    QPointer<MyTerm> self(this);
    if (!offer)
        co_return;
    const ZmodemFileInfo info = offer->info();
    const QString pathName = QString::fromUtf8(info.pathName);
    qCInfo(lcZmodem).noquote() << "file offered:" << pathName << "length"
                               << (info.length ? QString::number(*info.length)
                                               : QStringLiteral("unknown"));
    const QString folder =
        co_await FolderPickPrompt::pickFolder(i18n(QStringLiteral("选择保存位置")));
    if (!self || !offer)
        co_return;
    if (folder.isEmpty()) {
        offer->skip();
        co_return;
    }
    const QString root = QDir::cleanPath(folder);
    const QString name = TransferNames::sanitizeFileName(lastSegment(pathName));
    const QString local = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (name.isEmpty() || name == QLatin1String("..") || local == root ||
        !TransferNames::isInside(root, local)) {
        m_terminal->write(QStringLiteral("\r\nSkipped %1: unsafe file name").arg(pathName));
        offer->skip();
        co_return;
    }
    QString openError;
    std::shared_ptr<QFile> file = openPartFile(root, &openError);
    if (!file) {
        m_terminal->write(QStringLiteral("\r\nSkipped %1: %2").arg(pathName, openError));
        offer->skip();
        co_return;
    }
    // Whatever ends this (a broken exchange, a closed tab), the part goes
    // unless it became the received file.
    auto discard = qScopeGuard([file] { file->remove(); });
    const std::optional<qint64> length = info.length;
    auto shown = std::make_shared<QString>();
    QPointer<MyTerm> owner = this;
    auto counter = std::make_shared<WithProgress>([owner, pathName, length, shown](qint64 count) {
        if (owner && length)
            owner->writeProgress(pathName, count, *length, shown.get());
    });
    auto done = std::make_shared<OneShot<bool>>();
    connect(offer, &ZmodemIncomingFile::finished, offer,
            [done](bool ok, const QString &) { done->set(ok); });
    connect(offer, &QObject::destroyed, [done] { done->set(false); });
    offer->accept(0, [file, counter](QByteArrayView bytes) {
        const QByteArray chunk = counter->pass(bytes.toByteArray());
        return file->write(chunk) == chunk.size();
    });
    const bool ok = co_await done->wait();
    if (!self)
        co_return;
    file->close();
    const bool written = file->error() == QFileDevice::NoError;
    if (!ok || !written) {
        if (!ok)
            qCInfo(lcZmodem).noquote() << "receiving" << pathName << "broke off";
        else
            m_terminal->write(QStringLiteral("\r\n%1 could not be stored: %2")
                                  .arg(pathName, file->errorString()));
        co_return;
    }
    QString placeError;
    const std::optional<QString> placed =
        placeWithoutReplacing(file->fileName(), local, &placeError);
    if (!placed) {
        m_terminal->write(
            QStringLiteral("\r\n%1 could not be stored: %2").arg(pathName, placeError));
        co_return;
    }
    discard.dismiss();
    m_terminal->write(QStringLiteral("\r\nReceived ") + pathName);
    if (*placed != local)
        m_terminal->write(QStringLiteral(" as ") + QFileInfo(*placed).fileName() +
                          QStringLiteral(" (") + name + QStringLiteral(" exists)"));
}

QCoro::Task<QList<ZmodemOutgoingFile>> MyTerm::_handleFileRequest()
{
    QPointer<MyTerm> self(this);
    const QStringList picked =
        co_await FilePickPrompt::pickFiles(i18n(QStringLiteral("选择要发送的文件")));
    if (!self || picked.isEmpty())
        co_return QList<ZmodemOutgoingFile>();
    // One file is offered per request, the first picked; the remaining counts below therefore
    // describe this file alone.
    const QString path = picked.first();
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        m_terminal->write(QStringLiteral("\r\n%1: %2").arg(path, file->errorString()));
        co_return QList<ZmodemOutgoingFile>();
    }
    const QString name = QFileInfo(path).fileName();
    const qint64 size = file->size();

    ZmodemOutgoingFile offer;
    offer.info.pathName = name.toUtf8();
    offer.info.length = size;
    // The same mode is announced for every file, whatever permissions the local one has.
    offer.info.mode = 0100644;
    offer.info.filesRemaining = 1;
    offer.info.bytesRemaining = size;

    QPointer<MyTerm> owner = this;
    auto shown = std::make_shared<QString>();
    auto report = [owner, name, size, shown](qint64 count) {
        if (owner)
            owner->writeProgress(name, count, size, shown.get());
    };
    auto counter = std::make_shared<WithProgress>(report);
    // Each acceptance puts a new counter into the shared object that read also holds, so the count
    // does not carry on from an earlier acceptance.
    offer.accepted = [counter, report](qint64) { *counter = WithProgress(report); };
    // Seeks on every call, so a block can be requested again from an earlier offset. No value
    // means failure, while empty bytes mean there is nothing more to read.
    offer.read = [file, counter](qint64 offset, qint64 max) -> std::optional<QByteArray> {
        if (!file->seek(offset))
            return std::nullopt;
        QByteArray bytes = file->read(max);
        // A null array can also come from the end of the file, so the file's error state decides.
        if (bytes.isNull() && file->error() != QFileDevice::NoError)
            return std::nullopt;
        return counter->pass(std::move(bytes));
    };
    offer.rejected = [owner, name] {
        if (owner)
            owner->m_terminal->write(QStringLiteral("\r\nRejected ") + name);
    };
    // The read callback keeps the file open after this coroutine ends; it closes when the last
    // copy of the offer is gone.
    co_return QList<ZmodemOutgoingFile>{offer};
}
