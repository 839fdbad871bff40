#pragma once

#include <QString>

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
};
