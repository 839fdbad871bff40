#pragma once

#include <QString>
#include <optional>

// Follows the shell's working folder from the command lines the user
// confirms: finds the cd target in a line and resolves it against the
// current folder. The result still has to be checked on the server, since a
// typed target may be a file, a typo or a word of the prompt.
class DirectoryTracker
{
public:
    // Group 1 of the first "cd\s*([^\s]*)" in the line (prompt included), or
    // nothing when the line has no cd. A bare "cd" yields the empty text.
    static std::optional<QString> cdTarget(const QString &line);

    // The folder a cd to target leads to from current. "~" and "~/…" are taken
    // relative to home, the login folder of the session. An empty target
    // leaves current unchanged.
    static QString resolve(const QString &current, const QString &target, const QString &home);
};
