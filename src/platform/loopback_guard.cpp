#include "platform/loopback_guard.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QLoggingCategory>
#include <memory>

Q_LOGGING_CATEGORY(lcLoopbackGuard, "kestrun.guard")

namespace {

// Receives one lookup through a slot named as text: Qt 6.4 leaks the
// functor of a functor-style lookup whose context dies before the answer.
class GuardLookup : public QObject
{
    Q_OBJECT
public:
    void start(const QString &name) { QHostInfo::lookupHost(name, this, SLOT(deliver(QHostInfo))); }

signals:
    void done(const QHostInfo &info);

private slots:
    void deliver(const QHostInfo &info) { emit done(info); }
};

} // namespace

bool LoopbackGuard::active()
{
    const QByteArray value = qgetenv(environmentVariable);
    return !value.isEmpty() && value != "0";
}

bool LoopbackGuard::isLoopback(const QHostAddress &address)
{
    // An IPv4-mapped IPv6 address reaches the IPv4 address it carries.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return (v4 >> 24) == 127;
    return address == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool LoopbackGuard::destinationAllowed(const QHostAddress &address)
{
    return !active() || isLoopback(address);
}

QString LoopbackGuard::refusal(const QHostAddress &address)
{
    if (destinationAllowed(address))
        return {};
    qCWarning(lcLoopbackGuard).noquote()
        << "refused" << address.toString() << "outside loopback while" << environmentVariable
        << "is set";
    return QStringLiteral("%1 is outside the loopback range and %2 is set: nothing was sent")
        .arg(address.toString(), QLatin1String(environmentVariable));
}

QString LoopbackGuard::refusalBeforeLookup(const QString &host)
{
    if (!active())
        return {};
    QHostAddress literal;
    if (literal.setAddress(host))
        return {};
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // localhost is answered on the machine itself (RFC 6761); any other
    // name would be put to the system's resolver, which may well sit
    // elsewhere on the network, and a made-up name must not even be asked.
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return {};
    qCWarning(lcLoopbackGuard).noquote()
        << "refused" << host << "without a lookup while" << environmentVariable << "is set";
    return QStringLiteral("%1 is a name other than localhost and %2 is set: it was not looked up "
                          "and nothing was sent")
        .arg(host, QLatin1String(environmentVariable));
}

QCoro::Task<QString> LoopbackGuard::refusalForHost(QString host)
{
    if (!active())
        co_return QString();
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return refusal(literal);
    if (QString refused = refusalBeforeLookup(host); !refused.isEmpty())
        co_return refused;
    const auto lookup = std::make_unique<GuardLookup>();
    // The answer is always posted, never delivered inside start().
    lookup->start(host);
    const QHostInfo info = co_await qCoro(lookup.get(), &GuardLookup::done);
    for (const QHostAddress &address : info.addresses()) {
        if (QString refused = refusal(address); !refused.isEmpty())
            co_return QStringLiteral("%1 (%2)").arg(refused, host);
    }
    co_return QString();
}

#include "loopback_guard.moc"
