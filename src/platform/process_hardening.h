#pragma once

#include <QString>

// The process holds host passwords, key pass phrases, the sync password and
// decrypted private keys in memory. A core file, or another process of the
// same user attaching a debugger, would carry them out of the process, so
// the program gives up being dumpable before it reads any of them.
class ProcessHardening
{
public:
    // Called first thing in main. No core file is written on a crash and
    // ptrace from unprivileged processes of the same user is refused (Linux:
    // PR_SET_DUMPABLE 0). false, with a reason, when the system refused.
    static bool forbidCoreDumps(QString *error = nullptr);

    // Whether this process may still be dumped (true where the platform has
    // no such notion).
    static bool isDumpable();
};
