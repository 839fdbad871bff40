#pragma once

#include <QString>

// The data folder holds the at-rest key, the store, known hosts and error
// reports: its listing alone tells others which hosts a user keeps, so the
// folder is the owner's only (0700), not just the files in it.
class PrivateFolder
{
public:
    // Creates the folder and any missing parents with mode 0700; an existing
    // folder that others can enter or list is restricted to its owner.
    // false (with a reason) when it cannot be created or restricted.
    static bool ensure(const QString &path, QString *error = nullptr);
};
