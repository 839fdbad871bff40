/*
 * Gets the answer to whether the store may be opened, as a coroutine on the event loop. The start
 * takes the descriptor option out of the command line first, then awaits the unlock, which asks
 * for a password through a prompt callback. That callback either reads one line from the
 * descriptor or comes from a dialog, and the same choice decides whether a failure is printed or
 * shown in a message box.
 */
#include "app/store_unlock.h"

#include "async/one_shot.h"
#include "core/logging.h"
#include "core/translator.h"
#include "platform/loopback_guard.h"
#include "platform/secret_memory.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/dialogs/message_box.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stops input that never sends a newline from growing the buffer without end; it is checked after
// each chunk that holds no newline.
constexpr qsizetype kMaxPasswordLine = 4096;

// Reads what is there; true once the line (or the input) ended.
bool readSome(int fd, QByteArray &line, bool *failed)
{
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        // Zero bytes is the end of input, not a failure, so a last line without a newline still
        // counts.
        if (n <= 0) {
            *failed = n < 0;
            return true;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                // Only the bytes before the newline are kept: "abc\nxyz" read in one chunk appends
                // 3 bytes, and the rest is consumed and dropped.
                line.append(buffer, i);
                std::fill(buffer, buffer + sizeof buffer, 0);
                return true;
            }
        }
        line.append(buffer, n);
        std::fill(buffer, buffer + sizeof buffer, 0);
        if (line.size() > kMaxPasswordLine) {
            *failed = true;
            return true;
        }
    }
}

} // namespace

std::optional<int> StoreUnlock::takePasswordFd(QStringList &arguments, QString *error)
{
    static const QString option = QStringLiteral("--master-password-fd");
    // Starts at 1 because entry 0 is the program name. The first match decides the result; when
    // there is none, error stays untouched.
    for (int i = 1; i < arguments.size(); ++i) {
        QString value;
        int taken = 1;
        if (arguments.at(i).startsWith(option + QLatin1Char('='))) {
            // The option has 20 characters, so for "--master-password-fd=3" the value starts at
            // index 21 and is "3".
            value = arguments.at(i).mid(option.size() + 1);
        } else if (arguments.at(i) == option && i + 1 < arguments.size()) {
            value = arguments.at(i + 1);
            taken = 2;
        } else if (arguments.at(i) == option) {
            *error = QStringLiteral("--master-password-fd needs a file descriptor number");
            arguments.removeAt(i);
            return std::nullopt;
        } else {
            continue;
        }
        // Removed before the value is checked, so later readers of the arguments, such as
        // QuickConnect, see neither the option nor its number.
        arguments.remove(i, taken);
        bool ok = false;
        const int fd = value.toInt(&ok);
        if (!ok || fd < 0) {
            *error = QStringLiteral("--master-password-fd needs a file descriptor number");
            return std::nullopt;
        }
        return fd;
    }
    return std::nullopt;
}

bool StoreUnlock::isHarnessFolder()
{
    return qEnvironmentVariableIsSet("KESTRUN_DATA_DIR") &&
           qEnvironmentVariable(LoopbackGuard::environmentVariable) == QLatin1String("1");
}

QCoro::Task<std::optional<QString>> StoreUnlock::readPasswordLine(int fd)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        co_return std::nullopt;
    QByteArray line;
    bool failed = false;
    if (S_ISREG(st.st_mode)) {
        // A file never makes a read wait.
        readSome(fd, line, &failed);
    } else {
        // The flags belong to the open file description, which other processes may share, so the
        // old ones are put back after reading.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (!readSome(fd, line, &failed)) {
            auto done = std::make_shared<OneShot<bool>>();
            QSocketNotifier notifier(fd, QSocketNotifier::Read);
            // The captured references point into this coroutine's frame, which stays alive while
            // it is suspended below. Each activation appends to the same line, so a password may
            // arrive in pieces.
            QObject::connect(&notifier, &QSocketNotifier::activated, &notifier,
                             [fd, &line, &failed, done, &notifier] {
                                 if (readSome(fd, line, &failed)) {
                                     // No further activation may read on once the line is
                                     // complete.
                                     notifier.setEnabled(false);
                                     done->set(true);
                                 }
                             });
            co_await done->wait();
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    // An empty line counts as no password, just like a read error.
    if (failed || line.isEmpty()) {
        SecretMemory::wipe(line);
        co_return std::nullopt;
    }
    QString password = QString::fromUtf8(line);
    SecretMemory::wipe(line);
    co_return password;
}

QCoro::Task<bool> StoreUnlock::run(QString folder, std::optional<int> passwordFd)
{
    AtRestKeyUnlock::Options options;
    options.allowKeyFile = isHarnessFolder();
    std::unique_ptr<MasterPasswordDialog> dialog;
    if (passwordFd) {
        // One answer, from the descriptor; a second question is a wrong
        // password and ends the start.
        auto given = std::make_shared<bool>(false);
        const int fd = *passwordFd;
        options.prompt =
            [given, fd](AtRestKeyUnlock::PasswordRequest) -> QCoro::Task<std::optional<QString>> {
            // The flag is shared so that copies of the callback count as one: the first call gets
            // false and reads, a later one gets true and gives no answer.
            if (std::exchange(*given, true))
                co_return std::nullopt;
            co_return co_await readPasswordLine(fd);
        };
    } else {
        dialog = std::make_unique<MasterPasswordDialog>();
        options.prompt = dialog->prompt();
    }
    const AtRestKeyUnlock::Result result = co_await AtRestKeyUnlock::unlock(folder, options);
    if (dialog)
        dialog->hide();
    if (result.status == AtRestKeyUnlock::Status::Unlocked ||
        result.status == AtRestKeyUnlock::Status::KeyFile) {
        if (result.status == AtRestKeyUnlock::Status::KeyFile)
            qCWarning(lcUi)
                << "test harness folder: the at-rest key stays in a file beside the store";
        co_return true;
    }
    if (result.message.isEmpty())
        co_return false; // the user quit
    if (passwordFd) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(i18n(result.message)));
        co_return false;
    }
    // A false result makes main exit with code 3, so this waits until the message has been
    // answered.
    auto closed = std::make_shared<OneShot<bool>>();
    MessageBox::alert(nullptr, i18n(QStringLiteral("提示")), i18n(result.message),
                      [closed](MessageBox::Answer) { closed->set(true); });
    co_await closed->wait();
    co_return false;
}
