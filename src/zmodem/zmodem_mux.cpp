#include "zmodem/zmodem_mux.h"

#include "core/logging.h"
#include "zmodem/zmodem_incoming_file.h"
#include "zmodem/zmodem_receiver.h"
#include "zmodem/zmodem_sender.h"

#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

ZmodemSession::Timeouts &defaultTimeouts()
{
    static ZmodemSession::Timeouts timeouts;
    return timeouts;
}

int &defaultBlockSize()
{
    static int size = 1024;
    return size;
}

// Output held back at most this long when it might begin a start sequence.
constexpr int kHoldMs = 100;
constexpr int kTickMs = 100;
// Bytes queued towards the shell before the sender waits for them to leave.
constexpr qint64 kBacklogLimit = 256 * 1024;
constexpr qsizetype kPumpBudget = 64 * 1024;
// After a broken-off transfer the rest of its stream is still on the way;
// it is swallowed until the line has been quiet this long.
constexpr int kDrainQuietMs = 300;
// A program that goes on printing without a pause must not keep the tab
// deaf for ever: after this long its output is shown whatever comes.
constexpr qint64 kDrainLongestMs = 3000;
constexpr qsizetype kDrainKeep = 64 * 1024;
// The program that ran the transfer may still read or flush its terminal
// input as it exits, swallowing what the user types at that moment. Keys
// typed after a transfer are therefore held until the shell has printed
// again (its prompt) and gone quiet for a moment, or at most this long.
constexpr int kKeysQuietMs = 60;
constexpr int kKeysLongestMs = 2000;
constexpr qsizetype kKeysKeep = 64 * 1024;

// What follows the last byte of a broken-off transfer in the swallowed
// output: the shell's own text (its prompt) if any.
QByteArray textAfterTransfer(const QByteArray &bytes)
{
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const auto c = std::uint8_t(bytes[i]);
        const bool text =
            c >= 0x20 || c == '\r' || c == '\n' || c == '\t' || c == '\b' || c == 0x1b || c == 0x07;
        if (!text || c == 0x7f)
            return bytes.mid(i + 1);
    }
    return bytes;
}

} // namespace

void ZmodemMux::setDefaultTimeouts(const ZmodemSession::Timeouts &timeouts)
{
    defaultTimeouts() = timeouts;
}

void ZmodemMux::setDefaultBlockSize(int bytes)
{
    defaultBlockSize() = bytes;
}

ZmodemMux::ZmodemMux(Sink shellInput, QObject *parent)
    : QObject(parent)
    , m_shellInput(std::move(shellInput))
    , m_holdTimer(new QTimer(this))
    , m_tickTimer(new QTimer(this))
    , m_pumpTimer(new QTimer(this))
    , m_drainTimer(new QTimer(this))
    , m_keysTimer(new QTimer(this))
{
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(kHoldMs);
    connect(m_holdTimer, &QTimer::timeout, this, [this] {
        if (!m_session && !m_draining)
            toTerminal(m_detector.flushHeld());
    });
    m_tickTimer->setInterval(kTickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &ZmodemMux::onTick);
    m_pumpTimer->setSingleShot(true);
    m_pumpTimer->setInterval(1);
    connect(m_pumpTimer, &QTimer::timeout, this, &ZmodemMux::pump);
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setInterval(kDrainQuietMs);
    connect(m_drainTimer, &QTimer::timeout, this, &ZmodemMux::endDrain);
    m_keysTimer->setSingleShot(true);
    connect(m_keysTimer, &QTimer::timeout, this, &ZmodemMux::releaseKeys);
}

ZmodemMux::~ZmodemMux()
{
    if (m_incoming)
        m_incoming->complete(false, QStringLiteral("the session closed"));
}

void ZmodemMux::toTerminal(const QByteArray &bytes)
{
    if (!bytes.isEmpty() && m_terminalInput)
        m_terminalInput(bytes);
}

void ZmodemMux::shellOutput(const QByteArray &bytes)
{
    if (m_session) {
        feedSession(bytes);
        return;
    }
    if (m_draining) {
        drain(bytes);
        return;
    }
    if (m_holdingKeys && !bytes.isEmpty()) {
        const qint64 left = kKeysLongestMs - m_keysClock.elapsed();
        m_keysTimer->start(int(std::clamp<qint64>(left, 0, kKeysQuietMs)));
    }
    ZmodemStartDetector::Result found = m_detector.scan(bytes);
    toTerminal(found.before);
    if (found.start == ZmodemStartDetector::Start::Sender)
        startReceiving(found.from);
    else if (found.start == ZmodemStartDetector::Start::Receiver)
        startSending(found.from);
    else if (m_detector.holding())
        m_holdTimer->start();
}

void ZmodemMux::terminalWrite(const QString &text)
{
    terminalWrite(text.toUtf8());
}

void ZmodemMux::terminalWrite(const QByteArray &bytes)
{
    // Typed into the leftover stream it would reach the program still
    // finishing there, not the shell.
    if (m_draining)
        return;
    if (m_session) {
        for (char c : bytes) {
            m_userCancels = c == 0x18 ? m_userCancels + 1 : 0;
            if (m_userCancels >= 5) {
                m_userCancels = 0;
                cancelTransfer();
                return;
            }
        }
        return;
    }
    if (m_holdingKeys) {
        if (m_heldKeys.size() + bytes.size() <= kKeysKeep)
            m_heldKeys += bytes;
        return;
    }
    if (m_shellInput)
        m_shellInput(bytes);
}

void ZmodemMux::holdKeys()
{
    m_holdingKeys = true;
    m_heldKeys.clear();
    m_keysClock.start();
    m_keysTimer->start(kKeysLongestMs);
}

void ZmodemMux::releaseKeys()
{
    m_keysTimer->stop();
    if (!m_holdingKeys)
        return;
    m_holdingKeys = false;
    const QByteArray keys = std::exchange(m_heldKeys, {});
    if (!keys.isEmpty() && m_shellInput)
        m_shellInput(keys);
}

void ZmodemMux::cancelTransfer()
{
    if (!m_session)
        return;
    m_session->cancel(QStringLiteral("cancelled here"));
    flush();
    endSession({});
}

void ZmodemMux::begin()
{
    // Keys typed between two transfers would land in the second one.
    m_keysTimer->stop();
    m_holdingKeys = false;
    m_heldKeys.clear();
    ++m_generation;
    m_replay.clear();
    m_userCancels = 0;
    m_requested = false;
    m_outgoing.clear();
    m_current.reset();
    m_session->setTimeouts(defaultTimeouts());
    m_clock.start();
    m_tickTimer->start();
    emit transferActiveChanged(true);
}

void ZmodemMux::startReceiving(const QByteArray &from)
{
    qCInfo(lcZmodem) << "the remote side starts sending";
    ZmodemReceiver::Handlers handlers;
    handlers.fileOffered = [this](const ZmodemFileInfo &info) {
        const int generation = m_generation;
        QPointer<ZmodemMux> self(this);
        auto answer = [self, generation](std::optional<qint64> from) {
            if (!self || self->m_generation != generation || !self->m_receiver)
                return;
            if (from)
                self->m_receiver->acceptFile(*from);
            else
                self->m_receiver->skipFile();
            self->flush();
            if (self->m_session && !self->m_session->running())
                self->endSession({});
        };
        auto *offer = new ZmodemIncomingFile(info, answer, this);
        m_incoming = offer;
        if (m_fileOffer)
            m_fileOffer(offer);
        else
            offer->skip();
    };
    handlers.data = [this](QByteArrayView bytes) {
        return m_incoming ? m_incoming->deliver(bytes) : true;
    };
    handlers.fileCompleted = [this] {
        if (ZmodemIncomingFile *done = m_incoming) {
            m_incoming = nullptr;
            done->complete(true, {});
            done->deleteLater();
        }
    };
    auto receiver = std::make_unique<ZmodemReceiver>(std::move(handlers));
    m_receiver = receiver.get();
    m_sender = nullptr;
    m_session = std::move(receiver);
    begin();
    feedSession(from);
}

void ZmodemMux::startSending(const QByteArray &from)
{
    qCInfo(lcZmodem) << "the remote side is ready to receive";
    ZmodemSender::Handlers handlers;
    handlers.readyForFile = [this] {
        if (m_requested) {
            offerNext();
            return;
        }
        m_requested = true;
        if (!m_fileRequest) {
            offerNext();
            return;
        }
        const int generation = m_generation;
        QPointer<ZmodemMux> self(this);
        m_fileRequest([self, generation](OfferList offers) {
            if (!self || self->m_generation != generation || !self->m_sender)
                return;
            self->m_outgoing = std::move(offers);
            self->offerNext();
            self->flush();
            self->pump();
        });
    };
    handlers.fileAccepted = [this](qint64 offset) {
        m_acceptedAt = offset;
        if (m_current && m_current->accepted)
            m_current->accepted(offset);
    };
    handlers.fileSkipped = [this] {
        if (m_current && m_current->rejected)
            m_current->rejected();
        m_current.reset();
    };
    handlers.fileCompleted = [this] {
        if (m_current && m_current->progress)
            m_current->progress(m_sender->position() - m_acceptedAt);
        if (m_current && m_current->completed)
            m_current->completed();
        m_current.reset();
    };
    handlers.read = [this](qint64 offset, qint64 max) -> std::optional<QByteArray> {
        if (!m_current || !m_current->read)
            return std::nullopt;
        return m_current->read(offset, max);
    };
    auto sender = std::make_unique<ZmodemSender>(std::move(handlers));
    sender->setBlockSize(defaultBlockSize());
    m_sender = sender.get();
    m_receiver = nullptr;
    m_session = std::move(sender);
    begin();
    feedSession(from);
}

void ZmodemMux::offerNext()
{
    if (!m_sender)
        return;
    if (m_outgoing.isEmpty()) {
        m_sender->finishSession();
        return;
    }
    m_current = m_outgoing.takeFirst();
    m_acceptedAt = 0;
    m_sender->offerFile(m_current->info);
}

void ZmodemMux::feedSession(const QByteArray &bytes)
{
    if (!m_session)
        return;
    const qsizetype taken = m_session->feed(bytes);
    if (m_session && !m_session->peerStarted())
        m_replay.append(bytes.left(taken));
    else
        m_replay.clear();
    flush();
    pump();
    if (m_session && !m_session->running())
        endSession(bytes.mid(taken));
}

void ZmodemMux::flush()
{
    if (!m_session)
        return;
    const QByteArray out = m_session->takeOutput();
    if (!out.isEmpty() && m_shellInput)
        m_shellInput(out);
}

void ZmodemMux::pump()
{
    if (!m_sender || !m_sender->wantsToSend())
        return;
    while (m_sender->wantsToSend() && (!m_backlog || m_backlog() < kBacklogLimit)) {
        m_sender->pump(kPumpBudget);
        flush();
        if (m_current && m_current->progress)
            m_current->progress(m_sender->position() - m_acceptedAt);
        if (!m_backlog)
            break;
    }
    if (m_sender->wantsToSend())
        m_pumpTimer->start();
}

void ZmodemMux::onTick()
{
    if (!m_session)
        return;
    m_session->tick(int(m_clock.restart()));
    flush();
    pump();
    if (!m_session->running())
        endSession({});
}

void ZmodemMux::endSession(const QByteArray &rest)
{
    if (!m_session)
        return;
    const ZmodemSession::Outcome outcome = m_session->outcome();
    const QString error = m_session->error();
    flush();
    m_tickTimer->stop();
    m_pumpTimer->stop();
    // The engine goes first: the handlers below may start new output.
    std::unique_ptr<ZmodemSession> ended = std::move(m_session);
    m_receiver = nullptr;
    m_sender = nullptr;
    ++m_generation;
    if (ZmodemIncomingFile *open = m_incoming) {
        m_incoming = nullptr;
        open->complete(false, error.isEmpty() ? QStringLiteral("the transfer ended") : error);
        open->deleteLater();
    }
    m_current.reset();
    m_outgoing.clear();
    const bool broken = outcome != ZmodemSession::Outcome::FalseStart &&
                        outcome != ZmodemSession::Outcome::Completed;
    if (outcome == ZmodemSession::Outcome::Completed)
        holdKeys(); // before anyone hears that keys may flow again
    if (!broken)
        emit transferActiveChanged(false);

    switch (outcome) {
    case ZmodemSession::Outcome::FalseStart: {
        qCInfo(lcZmodem) << "no transfer after all:" << error;
        QByteArray replay = m_replay + rest;
        m_replay.clear();
        // The first byte goes out as it is so the same start is not taken
        // for one again.
        toTerminal(replay.left(1));
        shellOutput(replay.mid(1));
        break;
    }
    case ZmodemSession::Outcome::Completed:
        qCInfo(lcZmodem) << "transfer finished";
        shellOutput(rest);
        break;
    default:
        qCInfo(lcZmodem) << "transfer broken off:" << error;
        m_draining = true;
        m_drained.clear();
        m_drainClock.start();
        drain(rest);
        break;
    }
}

bool ZmodemMux::stillSending() const
{
    return m_backlog && m_backlog() > 0;
}

void ZmodemMux::drain(const QByteArray &bytes)
{
    m_drained.append(bytes);
    if (m_drained.size() > kDrainKeep)
        m_drained = m_drained.right(kDrainKeep);
    if (m_drainClock.elapsed() >= kDrainLongestMs && !stillSending()) {
        m_drainTimer->stop();
        endDrain();
        return;
    }
    m_drainTimer->start();
}

void ZmodemMux::endDrain()
{
    // A cancelled send still has file data queued ahead of the cancel
    // sequence, and the program on the other side reads it without a word:
    // the exchange is not over (and typed keys would reach that program)
    // until all of it, the cancel last, has left.
    if (stillSending()) {
        m_drainTimer->start();
        return;
    }
    m_draining = false;
    const QByteArray text = textAfterTransfer(m_drained);
    m_drained.clear();
    emit transferActiveChanged(false);
    toTerminal(QByteArrayLiteral("\r\n"));
    shellOutput(text);
}
