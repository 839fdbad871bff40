#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Operating-system kinds. The ordinal is the platform code of the update
// check's path, so members are only ever appended.
enum class OSType
{
    win = 0,
    linux = 1,
    macos = 2,
};

// "OSType." followed by the member name.
QString osTypeText(OSType type);

// The system this build runs on.
OSType currentOSType();

// Asynchronous by contract (callers await it at start).
QCoro::Task<OSType> getOSType();
