#pragma once

#include "platform/at_rest_key_unlock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The first step of a start: the store's key out of the keyring or from the
// master password (AtRestKeyUnlock), before anything reads the store.
//
// Scripted starts give the master password on a file descriptor:
// "--master-password-fd=N" (0 is standard input) names it, one line is read
// from it, and whatever goes wrong is printed and ends the program instead of
// showing a dialog. The password itself is never an argument or an
// environment variable.
//
// The test harness's own folders (KESTRUN_DATA_DIR together with
// KESTRUN_LOOPBACK_ONLY=1, which only CTest and the benchmark scripts set)
// that have no key-info file keep their at-rest key in a file, as the tests
// that exercise the store expect; a user's folder never does.
class StoreUnlock
{
public:
    // Takes "--master-password-fd=N" / "--master-password-fd N" out of the
    // arguments. nullopt when absent; *error when malformed.
    static std::optional<int> takePasswordFd(QStringList &arguments, QString *error);

    static bool isHarnessFolder();

    // true when the store may be opened; false when the program should end
    // (the user quit, or the reason was shown or printed).
    static QCoro::Task<bool> run(QString folder, std::optional<int> passwordFd);

    // One line from fd, read without blocking the loop; nullopt on EOF
    // before any byte or a read error.
    static QCoro::Task<std::optional<QString>> readPasswordLine(int fd);
};
