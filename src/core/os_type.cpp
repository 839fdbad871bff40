/*
 * Turns the platform macros into an OSType at compile time and gives its text form.
 */
#include "core/os_type.h"

QString osTypeText(OSType type)
{
    switch (type) {
    case OSType::win:
        return QStringLiteral("OSType.win");
    case OSType::linux:
        return QStringLiteral("OSType.linux");
    case OSType::macos:
        return QStringLiteral("OSType.macos");
    }
    // Reached only when type holds a value outside the enumerators.
    return QStringLiteral("OSType.win");
}

OSType currentOSType()
{
#if defined(Q_OS_WIN)
    return OSType::win;
#elif defined(Q_OS_MACOS)
    return OSType::macos;
#else
    return OSType::linux;
#endif
}

QCoro::Task<OSType> getOSType()
{
    co_return currentOSType();
}
