#include "platform/process_hardening.h"

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

Q_LOGGING_CATEGORY(lcProcessHardening, "kestrun.platform")

bool ProcessHardening::forbidCoreDumps(QString *error)
{
#ifdef Q_OS_LINUX
    // The flag is what counts; a zero soft core limit as well covers systems
    // set to dump even non-dumpable processes (suid_dumpable=2) into files.
    // Only the soft limit: a local shell started from here inherits it and
    // may raise it again for its own programs.
    struct rlimit core
    {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcProcessHardening).noquote() << "cannot make the process non-dumpable:" << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
#else
    // Windows writes no core files of its own accord; macOS has no
    // equivalent switch that a user process can set.
    Q_UNUSED(error);
    return true;
#endif
}

bool ProcessHardening::isDumpable()
{
#ifdef Q_OS_LINUX
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
#else
    return true;
#endif
}
