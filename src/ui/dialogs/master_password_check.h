#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

// The master password asked after start: before a secret is shown, before
// the password is changed or removed, to unlock the window. Wrong answers
// wait as they do at start (AtRestKeyUnlock::delayAfter).
class MasterPasswordCheck
{
public:
    // Whether the data folder's key is behind a master password.
    static bool isSet(const QString &folder);

    // Asks for the current master password until it is right (true) or the
    // user cancels (false).
    static QCoro::Task<bool> confirm(QPointer<QWidget> parent, QString folder);

    // A new master password, typed twice; nullopt when cancelled.
    static QCoro::Task<std::optional<QString>> askNew(QPointer<QWidget> parent);
};
