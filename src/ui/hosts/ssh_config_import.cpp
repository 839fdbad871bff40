#include "ui/hosts/ssh_config_import.h"

#include "core/host_storage.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "ui/keys/add_secure_widget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <pwd.h>
#include <unistd.h>

namespace {

// Private keys are a few KiB; a file much bigger is something else.
constexpr qint64 kMaxKeyFile = 64 * 1024;

bool sameHost(const SSHAccount &account, const SshConfigHost &host)
{
    return account.host.compare(host.hostName, Qt::CaseInsensitive) == 0 &&
           account.port == host.port && account.username == host.user;
}

QString localUser()
{
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// A key name not yet taken: the file's name, then "name (2)", ...
QString freeKeyName(const HostStorage &storage, const QString &wanted)
{
    QString name = wanted;
    for (int n = 2; storage.getSecureOne(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(wanted).arg(n);
    return name;
}

} // namespace

QList<SshConfigImport::Candidate> SshConfigImport::plan(const SshConfigResult &config,
                                                        const QList<SSHAccountPtr> &saved)
{
    QList<Candidate> candidates;
    // Every alias of the file can be a jump host: it is saved already or
    // is about to be.
    QHash<QString, QString> aliases;
    for (const SshConfigHost &host : config.hosts)
        aliases.insert(host.alias, host.alias);
    for (const SshConfigHost &host : config.hosts) {
        Candidate candidate;
        candidate.host = host;
        candidate.alreadySaved =
            std::any_of(saved.begin(), saved.end(), [&](const SSHAccountPtr &account) {
                return account && sameHost(*account, host);
            });
        // Two names for one login would be two rows for the same machine.
        if (!candidate.alreadySaved) {
            const auto earlier =
                std::find_if(candidates.begin(), candidates.end(), [&](const Candidate &c) {
                    return c.host.hostName.compare(host.hostName, Qt::CaseInsensitive) == 0 &&
                           c.host.port == host.port && c.host.user == host.user;
                });
            if (earlier != candidates.end())
                candidate.sameAs =
                    earlier->sameAs.isEmpty() ? earlier->host.alias : earlier->sameAs;
        }
        if (!host.proxyJump.isEmpty()) {
            const QString jump = jumpHostFor(host.proxyJump, aliases, saved);
            candidate.jumpApplies = !jump.isEmpty() && jump != host.alias;
        }
        for (const QString &file : host.identityFiles) {
            if (readKeyFile(file)) {
                candidate.keyFile = file;
                break;
            }
        }
        candidates << candidate;
    }
    return candidates;
}

SshConfigImport::Outcome SshConfigImport::apply(const QList<Candidate> &candidates, bool withKeys,
                                                HostStorage &storage)
{
    Outcome outcome;
    QHash<QString, QString> keyByFile; // file → stored key uuid
    // Every host of the file by its alias, new or saved before, so that a
    // ProxyJump naming one of them can point at the saved host.
    QHash<QString, QString> uuidByAlias;
    QList<std::pair<const Candidate *, SSHAccountPtr>> added;
    for (const Candidate &candidate : candidates) {
        const SshConfigHost &host = candidate.host;
        if (!candidate.sameAs.isEmpty()) {
            // The same login as the earlier entry: its host stands for this
            // alias too (for a ProxyJump naming it).
            if (!uuidByAlias.contains(host.alias) && uuidByAlias.contains(candidate.sameAs))
                uuidByAlias.insert(host.alias, uuidByAlias.value(candidate.sameAs));
            continue;
        }
        if (candidate.alreadySaved) {
            for (const SSHAccountPtr &saved : storage.hosts()) {
                if (saved && sameHost(*saved, host)) {
                    if (!uuidByAlias.contains(host.alias))
                        uuidByAlias.insert(host.alias, saved->uuid);
                    break;
                }
            }
            continue;
        }
        auto account = SSHAccount::create(host.hostName, host.port, host.user);
        account->name = host.alias;
        account->timestamp = QDateTime::currentMSecsSinceEpoch();
        if (withKeys && !candidate.keyFile.isEmpty()) {
            QString uuid = keyByFile.value(candidate.keyFile);
            if (uuid.isEmpty()) {
                if (const auto text = readKeyFile(candidate.keyFile)) {
                    const auto stored = std::find_if(
                        storage.secures().begin(), storage.secures().end(),
                        [&](const SecureItemPtr &key) { return key->privateKey == *text; });
                    if (stored != storage.secures().end()) {
                        uuid = (*stored)->uuid;
                    } else {
                        const QFileInfo info(candidate.keyFile);
                        auto key = SecureItem::create(freeKeyName(storage, info.fileName()),
                                                      AddSecureWidget::typeOf(info.fileName()),
                                                      int(text->size()), *text, QString(),
                                                      QDateTime::currentMSecsSinceEpoch(), false);
                        if (storage.storageSecure(key)) {
                            uuid = key->uuid;
                            ++outcome.keys;
                        } else {
                            outcome.notes
                                << i18n(QStringLiteral("%1：未能保存")).arg(info.fileName());
                        }
                    }
                    keyByFile.insert(candidate.keyFile, uuid);
                }
            }
            if (!uuid.isEmpty())
                account->keyPath = uuid;
        }
        if (!uuidByAlias.contains(host.alias))
            uuidByAlias.insert(host.alias, account->uuid);
        added.append({&candidate, account});
    }
    for (const auto &[candidate, account] : std::as_const(added)) {
        const SshConfigHost &host = candidate->host;
        if (!host.proxyJump.isEmpty()) {
            const QString jump = jumpHostFor(host.proxyJump, uuidByAlias, storage.hosts());
            if (jump.isEmpty() || jump == account->uuid)
                outcome.notes << jumpNote(host);
            else
                account->jumpHost = jump;
        }
    }
    // Each new host goes to the top of the list: the last of the file first,
    // so that the file's first host ends on top.
    for (auto it = added.crbegin(); it != added.crend(); ++it) {
        const auto &[candidate, account] = *it;
        const SshConfigHost &host = candidate->host;
        if (storage.storageAccount(account))
            ++outcome.hosts;
        else
            outcome.notes << i18n(QStringLiteral("%1：未能保存")).arg(host.alias);
    }
    return outcome;
}

QString SshConfigImport::jumpNote(const SshConfigHost &host)
{
    return i18n(QStringLiteral("%1：ProxyJump %2 未应用")).arg(host.alias, host.proxyJump);
}

QString SshConfigImport::jumpHostFor(const QString &proxyJump,
                                     const QHash<QString, QString> &uuidByAlias,
                                     const QList<SSHAccountPtr> &saved)
{
    // One hop named by its alias only: a user, a port or a chain would ask
    // for a host the import does not create.
    static const QRegularExpression plainAlias(QStringLiteral("^[^@:,\\[\\]\\s]+$"));
    if (!plainAlias.match(proxyJump).hasMatch())
        return QString();
    if (const auto it = uuidByAlias.constFind(proxyJump); it != uuidByAlias.cend())
        return *it;
    for (const SSHAccountPtr &host : saved) {
        if (host && host->name.value_or(QString()) == proxyJump)
            return host->uuid;
    }
    return QString();
}

SshConfigResult SshConfigImport::readUserConfig()
{
    const QString home = QDir::homePath();
    // The notes are shown to the user, in the interface's language.
    const SshConfigReader reader(home, localUser(), [](const QString &key) { return i18n(key); });
    return reader.readFile(QDir(home).filePath(QStringLiteral(".ssh/config")));
}

std::optional<QString> SshConfigImport::readKeyFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kMaxKeyFile ||
        !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.contains(QLatin1String("-----BEGIN")) ||
        !text.contains(QLatin1String("PRIVATE KEY-----")))
        return std::nullopt;
    return text;
}
