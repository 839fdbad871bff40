#pragma once

#include "core/ssh_account.h"
#include "core/ssh_config.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class HostStorage;

// Turns the hosts of an OpenSSH client configuration into saved hosts: what
// would be added (a host already saved with the same address, port and user
// is left out) and, once the user agreed, the adding itself.
class SshConfigImport
{
public:
    struct Candidate
    {
        SshConfigHost host;
        // A saved host has its address, port and user.
        bool alreadySaved = false;
        // Alias of an earlier entry of the file with the same address, port
        // and user ("" when none); such an entry is not added again.
        QString sameAs;
        // Whether its ProxyJump names a host the import can point at (one
        // of the file's hosts by alias, or a saved host by name).
        bool jumpApplies = false;
        // The first identity file that can be read as a private key.
        QString keyFile;
    };

    struct Outcome
    {
        int hosts = 0;
        int keys = 0;
        QStringList notes;
    };

    // Whether the candidate would be added.
    static bool isNew(const Candidate &candidate)
    {
        return !candidate.alreadySaved && candidate.sameAs.isEmpty();
    }

    // The note for a ProxyJump that is not applied, as the user reads it.
    static QString jumpNote(const SshConfigHost &host);

    static QList<Candidate> plan(const SshConfigResult &config, const QList<SSHAccountPtr> &saved);

    // Adds the candidates not yet saved, so that they are listed in file
    // order (the file's first host on top); with keys, their key files become
    // stored keys (one per distinct file; a key already stored with the
    // same text is reused) and the hosts log in with them. A ProxyJump that
    // names one host by its alias (in the file, or a saved host's name)
    // becomes the host's jump host; any other form stays a note.
    static Outcome apply(const QList<Candidate> &candidates, bool withKeys, HostStorage &storage);

    // The saved host a ProxyJump value names ("" when none can be told):
    // the file's hosts by alias first, then saved hosts by name.
    static QString jumpHostFor(const QString &proxyJump, const QHash<QString, QString> &uuidByAlias,
                               const QList<SSHAccountPtr> &saved);

    // The user's own configuration: ~/.ssh/config read for the local user.
    static SshConfigResult readUserConfig();

    // A private key file's text, or nothing when it is not one (or too big
    // to be one).
    static std::optional<QString> readKeyFile(const QString &path);
};
