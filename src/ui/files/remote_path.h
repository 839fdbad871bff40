#pragma once

#include <QString>

// Remote paths are always "/"-separated, whatever the local system.
class RemotePath
{
public:
    // dir and name with exactly one "/" between them ("/" + "a" is "/a").
    static QString join(const QString &dir, const QString &name);
    // The path without its last segment; the parent of "/x" and of "/" is "/".
    static QString parent(const QString &path);
};
