#include "core/port_forward_rule.h"

namespace {

// Splits at the colons outside brackets; "[::1]:80" gives "::1" and "80".
std::optional<QStringList> splitFields(const QString &text)
{
    QStringList fields;
    QString current;
    bool inBracket = false;
    bool bracketed = false;
    for (const QChar c : text) {
        if (c == u'[') {
            if (inBracket || !current.isEmpty())
                return std::nullopt;
            inBracket = true;
            bracketed = true;
        } else if (c == u']') {
            if (!inBracket)
                return std::nullopt;
            inBracket = false;
        } else if (c == u':' && !inBracket) {
            fields.append(current);
            current.clear();
            bracketed = false;
        } else {
            if (bracketed && !inBracket)
                return std::nullopt; // "[::1]x"
            current.append(c);
        }
    }
    if (inBracket)
        return std::nullopt;
    fields.append(current);
    return fields;
}

std::optional<quint16> portOf(const QString &text, bool zeroAllowed)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535 || (port == 0 && !zeroAllowed) || text.startsWith(u'+'))
        return std::nullopt;
    return quint16(port);
}

bool validHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x21 || c == u'/' || c == u'@')
            return false;
    }
    return true;
}

QString bracketed(const QString &address)
{
    return address.contains(u':') ? u'[' + address + u']' : address;
}

} // namespace

std::optional<PortForwardRule> PortForwardRule::parse(const QString &line, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return fail(QStringLiteral("empty"));
    PortForwardRule rule;
    QString kind = words.takeFirst();
    if (kind.startsWith(u'-'))
        kind.remove(0, 1);
    if (kind.compare(u"L", Qt::CaseInsensitive) == 0)
        rule.kind = Kind::Local;
    else if (kind.compare(u"R", Qt::CaseInsensitive) == 0)
        rule.kind = Kind::Remote;
    else if (kind.compare(u"D", Qt::CaseInsensitive) == 0)
        rule.kind = Kind::Dynamic;
    else
        return fail(QStringLiteral("the kind must be L, R or D, not \"%1\"").arg(kind));
    if (words.isEmpty())
        return fail(QStringLiteral("no port given"));
    const QString target = words.takeFirst();
    if (!words.isEmpty()) {
        if (words.size() == 1 && words.first() == u"manual")
            rule.autoStart = false;
        else
            return fail(QStringLiteral("unexpected \"%1\"").arg(words.join(u' ')));
    }
    const auto fields = splitFields(target);
    if (!fields)
        return fail(QStringLiteral("unbalanced brackets in \"%1\"").arg(target));
    const bool dynamic = rule.kind == Kind::Dynamic;
    const qsizetype bindFields = dynamic ? fields->size() - 1 : fields->size() - 3;
    if (bindFields < 0 || bindFields > 1)
        return fail(dynamic ? QStringLiteral("expected [bind:]port")
                            : QStringLiteral("expected [bind:]port:host:hostport"));
    qsizetype i = 0;
    if (bindFields == 1) {
        rule.bindAddress = fields->at(i++);
        if (rule.bindAddress == u"*")
            rule.bindAddress = QStringLiteral("0.0.0.0");
        if (!rule.bindAddress.isEmpty() && !validHost(rule.bindAddress))
            return fail(QStringLiteral("bad bind address \"%1\"").arg(rule.bindAddress));
    }
    // Port 0 lets the system (or the server, for R) pick one.
    const auto bindPort = portOf(fields->at(i++), true);
    if (!bindPort)
        return fail(QStringLiteral("bad port \"%1\"").arg(fields->at(i - 1)));
    rule.bindPort = *bindPort;
    if (!dynamic) {
        rule.host = fields->at(i++);
        if (!validHost(rule.host))
            return fail(QStringLiteral("bad host \"%1\"").arg(rule.host));
        const auto hostPort = portOf(fields->at(i++), false);
        if (!hostPort)
            return fail(QStringLiteral("bad port \"%1\"").arg(fields->at(i - 1)));
        rule.hostPort = *hostPort;
    }
    return rule;
}

QString PortForwardRule::optionText() const
{
    const QString option = kind == Kind::Local    ? QStringLiteral("-L ")
                           : kind == Kind::Remote ? QStringLiteral("-R ")
                                                  : QStringLiteral("-D ");
    QString text = option;
    if (!bindAddress.isEmpty())
        text += bracketed(bindAddress) + u':';
    text += QString::number(bindPort);
    if (kind != Kind::Dynamic)
        text += u':' + bracketed(host) + u':' + QString::number(hostPort);
    return text;
}

QString PortForwardRule::toString() const
{
    QString text = optionText().mid(1);
    if (!autoStart)
        text += QStringLiteral(" manual");
    return text;
}

QString PortForwardRule::effectiveBindAddress() const
{
    if (!bindAddress.isEmpty())
        return bindAddress;
    return kind == Kind::Remote ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
}

bool PortForwardRule::bindsAllAddresses() const
{
    // OpenSSH also takes an empty address given with its colon (":8080")
    // for every address; ours is then the default instead, never all.
    static const QStringList any{QStringLiteral("*"), QStringLiteral("0.0.0.0"),
                                 QStringLiteral("::"), QStringLiteral("0:0:0:0:0:0:0:0")};
    return any.contains(bindAddress);
}

QList<PortForwardRule> PortForwardRule::parseList(const QString &text, QStringList *errors)
{
    QList<PortForwardRule> forwards;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (lines[n].trimmed().isEmpty())
            continue;
        QString error;
        if (auto rule = parse(lines[n], &error))
            forwards.append(*rule);
        else if (errors)
            errors->append(QStringLiteral("line %1: %2").arg(n + 1).arg(error));
    }
    return forwards;
}

QString PortForwardRule::formatList(const QList<PortForwardRule> &forwards)
{
    QStringList lines;
    for (const PortForwardRule &rule : forwards)
        lines.append(rule.toString());
    return lines.join(u'\n');
}
