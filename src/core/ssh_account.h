#pragma once

#include "core/local_date_time.h"
#include "core/record_form.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <string>

struct SSHAccount;
using SSHAccountPtr = std::shared_ptr<SSHAccount>;

// One saved host. Shared by pointer between the store's list, filtered lists
// and screens; two hosts are the same host when they are the same object.
// Across machines a host is known by its uuid.
// Its JSON forms (RecordForm) follow the table of fields in ssh_account.cpp.
struct SSHAccount : RecordForm<SSHAccount>
{
    // A new host gets a fresh uuid; every other field takes its default.
    SSHAccount(QString host, int port, QString username);
    // A host with a known identity.
    SSHAccount(QString host, int port, QString username, QString uuid);

    QString host;
    int port = 22;
    QString username;
    std::optional<QString> password;
    // uuid of the SecureItem used for public-key login; none or "" for none.
    std::optional<QString> keyPath;
    std::optional<QString> name;
    std::optional<QString> remark;
    // uuid of the host's Group; none or "" for the default group.
    std::optional<QString> group;
    std::optional<LocalDateTime> lastTime;
    int syncStatus = 0; // 0: changed since the last sync, 1: in step with the cloud
    QString uuid;
    qint64 timestamp = 0; // ms since the epoch of the last local change
    bool isSyn = false;
    qint64 version = 0;
    bool keyBoard = false; // keyboard-interactive login
    // uuid of the saved host the connection goes through; "" for a direct
    // connection. Records without one keep their JSON form byte for byte.
    QString jumpHost;
    // Variables the shell of this host is asked to get, as "NAME=value"
    // entries on lines of their own or separated by ";"; and a line typed
    // into the shell once it starts. Both are left out of the JSON forms
    // while empty, so records without them keep their form byte for byte.
    QString environment;
    QString startupCommand;

    // The valid entries of `environment` in order: a name of letters, digits
    // and "_" not starting with a digit, "=", then the value as written.
    QList<QPair<QString, QString>> environmentVariables() const;
    // Port forwards, one PortForwardRule line each; "" for none. This and
    // the two switches below are left out of the JSON while unset, so hosts
    // without tunnels keep their form byte for byte.
    QString forwards;
    // Lets the server's programs use the local SSH agent (ssh -A).
    bool agentForwarding = false;
    // Shows the server's X11 programs on the local display, untrusted (ssh -X).
    bool x11Forwarding = false;
    // How this host's sessions are logged: "plain" text, "raw" bytes, or ""
    // for no log of its own. Records without one keep their JSON form.
    QString sessionLog;
    // "Keep this secret on this computer": the host syncs without its
    // password; other computers keep theirs or ask at login. Left out of
    // the JSON while off.
    bool keepSecretLocal = false;

    static SSHAccountPtr create(QString host, int port, QString username)
    {
        return std::make_shared<SSHAccount>(std::move(host), port, std::move(username));
    }
};
