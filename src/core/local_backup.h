#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class HostStorage;

// Everything kept locally (hosts, groups, keys, commands, settings, known
// hosts) in one file sealed under a password the user gives: Argon2id for
// the key, AES-256-GCM over the whole (PasswordSeal), the file's header bound
// in as associated data. For backups and for moving machines without the
// cloud. Importing merges by uuid: a record whose uuid (or, for groups and
// keys, whose name) is there already is left as it is, and the result says
// what was added.
class LocalBackup
{
public:
    struct Counts
    {
        int hosts = 0;
        int groups = 0;
        int keys = 0;
        int commands = 0;
        int settings = 0;
        int knownHosts = 0;
        bool operator==(const Counts &) const = default;
    };

    struct Imported
    {
        bool ok = false;
        QString error; // a text for the user (translation key) when not ok
        Counts added;
    };

    static constexpr const char *kMagic = "KESTRUN-BACKUP 1\n";

    static QCoro::Task<std::optional<QByteArray>>
    exportAll(HostStorage *storage, QString knownHostsPath, QString password);
    static QCoro::Task<Imported> importAll(HostStorage *storage, QString knownHostsPath,
                                           QByteArray file, QString password);

    static const QString kNotABackup;
    static const QString kWrongPassword;
    static const QString kNotSaved;
};
