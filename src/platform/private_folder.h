#pragma once

#include <QString>

class QFile;

// The data folder holds the at-rest key, the store, known hosts and error
// reports: its listing alone tells others which hosts a user keeps, so the
// folder is the owner's only (0700), not just the files in it.
class PrivateFolder
{
public:
    enum class Existing
    {
        Keep,     // a folder that exists is left as it is
        Restrict, // the data folder itself: an existing one open to others is narrowed
    };

    // Creates the folder and any missing parents with mode 0700. With
    // Existing::Restrict, an existing folder that others can enter or list is
    // narrowed to its owner, unless it is shared by design (sticky, like
    // /tmp) or belongs to someone else; those are only reported. false (with
    // a reason) when it cannot be created or narrowed.
    static bool ensure(const QString &path, Existing existing = Existing::Keep,
                       QString *error = nullptr);

    // A new folder of the owner's only (0700) with an unpredictable name
    // "<prefix>XXXXXX" inside parent (mkdtemp). Nobody else can create or
    // swap anything in it, so what is written there cannot be redirected by
    // a name planted in a shared folder such as /tmp. Empty (with a reason)
    // on failure.
    static QString createUnique(const QString &parent, const QString &prefix,
                                QString *error = nullptr);

    // Creates the file at path for writing, owner-only (0600). Fails when
    // anything already has that name, a symbolic link included: a link is
    // never followed.
    static bool createNewFile(const QString &path, QFile &file, QString *error = nullptr);
};
