/*
 * Turns a command line into a host, user and port and opens a terminal tab for them. parse() walks
 * the arguments and leaves splitting a host text to parseTarget(), which writes into the shared
 * result; openFromArguments() acts on the outcome. No result with an empty error means no host was
 * named, while a filled error means a host or port was given badly.
 */
#include "app/quick_connect.h"

#include "core/controller_registry.h"
#include "core/notices.h"
#include "core/ssh_account.h"
#include "ui/hosts/hosts_logic.h"

#include <cstdio>

namespace {

// Writes port only on success, so a refused text leaves the earlier value in place.
bool parsePort(const QString &text, int *port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

// "user@host", "user@host:port", "host", "user@[v6]:port".
bool parseTarget(QString target, QuickConnect *out, bool allowPort, QString *error)
{
    // The last @ splits, so a user name may hold one: a@b@host gives user a@b.
    const qsizetype at = target.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        out->user = target.left(at);
        target = target.mid(at + 1);
    }
    if (target.startsWith(QLatin1Char('['))) {
        const qsizetype close = target.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *error = QStringLiteral("unclosed [ in the host address");
            return false;
        }
        // For [::1]:2222 the bracket closes at index 4: the host is ::1 and the rest, :2222, gives
        // the port.
        out->host = target.mid(1, close - 1);
        target = target.mid(close + 1);
        if (target.startsWith(QLatin1Char(':'))) {
            if (!allowPort || !parsePort(target.mid(1), &out->port)) {
                *error = QStringLiteral("the port must be a whole number from 1 to 65535");
                return false;
            }
        } else if (!target.isEmpty()) {
            *error = QStringLiteral("unexpected text after the host address");
            return false;
        }
    } else {
        const qsizetype colon = target.indexOf(QLatin1Char(':'));
        if (allowPort && colon >= 0) {
            if (!parsePort(target.mid(colon + 1), &out->port)) {
                *error = QStringLiteral("the port must be a whole number from 1 to 65535");
                return false;
            }
            target = target.left(colon);
        }
        out->host = target;
    }
    if (out->host.isEmpty() || out->host.contains(QLatin1Char(' ')) ||
        out->host.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("no valid host name");
        return false;
    }
    return true;
}

} // namespace

std::optional<QuickConnect> QuickConnect::parse(const QStringList &arguments, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    error->clear();
    QStringList args = arguments.mid(1); // the program itself
    QuickConnect result;
    // Only tells whether a host was named; the parts themselves go into result.
    std::optional<QString> target;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("-p")) {
            if (i + 1 >= args.size() || !parsePort(args.at(i + 1), &result.port)) {
                *error = QStringLiteral("-p needs a port from 1 to 65535");
                return std::nullopt;
            }
            // Steps over the port, which would otherwise be taken for a host.
            ++i;
        } else if (arg.startsWith(QLatin1String("ssh://"))) {
            QString rest = arg.mid(6);
            if (rest.endsWith(QLatin1Char('/')))
                rest.chop(1);
            if (!parseTarget(rest, &result, true, error))
                return std::nullopt;
            target = rest;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            continue; // Qt's own options (-platform, …) are none of ours
        } else if (!target) {
            if (!parseTarget(arg, &result, false, error))
                return std::nullopt;
            target = arg;
        }
    }
    if (!target)
        return std::nullopt;
    return result;
}

void QuickConnect::openFromArguments(const QStringList &arguments)
{
    QString error;
    if (const auto target = parse(arguments, &error)) {
        // No password: the credentials dialog asks for it after the refusal.
        auto account = SSHAccount::create(target->host, target->port, target->user);
        if (auto *hosts = findController<HostsLogic>())
            hosts->openTerm(account);
    } else if (!error.isEmpty()) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(error));
        Notices::showToastFail(QStringLiteral("kestrun"), error);
    }
}
