#include "platform/local_pty.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <clocale>
#include <vector>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The platform layer sits below core, so it keeps its own category with the
// same name as core's lcPty.
Q_LOGGING_CATEGORY(lcLocalPty, "kestrun.pty")

namespace {

constexpr const char *kPassedVariables[] = {"PATH", "HOME", "USER", "LOGNAME", "DISPLAY"};
// The locale a terminal hands on to its shell: LANG, LANGUAGE and every LC_
// category the user set.
constexpr const char *kLocaleVariables[] = {
    "LANG",        "LANGUAGE",   "LC_ALL",      "LC_CTYPE",   "LC_COLLATE",        "LC_MESSAGES",
    "LC_MONETARY", "LC_NUMERIC", "LC_TIME",     "LC_ADDRESS", "LC_IDENTIFICATION", "LC_MEASUREMENT",
    "LC_NAME",     "LC_PAPER",   "LC_TELEPHONE"};
// Always present in glibc 2.35 and later, and what Debian installs by default.
constexpr const char *kFallbackLocale = "C.UTF-8";
// One notifier activation reads at most this much, so a flood of output
// leaves the loop free to paint and take keys between chunks.
constexpr qsizetype kReadBudget = 128 * 1024;
// A pseudo-terminal hands over at most a few KiB per read. When output streams
// in such small pieces, waiting a millisecond lets the writer fill the
// terminal's buffer, so one wake-up moves many lines instead of one.
constexpr qsizetype kSmallRead = 16 * 1024;
constexpr qint64 kStreamingNs = 2'000'000;
constexpr int kGatherMs = 1;
// The longest one notifier activation keeps reading and parsing a flood.
constexpr qint64 kFloodSliceNs = 3'000'000;

#ifndef Q_OS_WIN
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Marks every descriptor above 2 close-on-exec, so the program gets its
// terminal and nothing else of this process (SSH sockets, the store, pipes).
// Runs between fork and exec: only system calls, no allocation. Marking
// rather than closing keeps the error pipe usable until exec succeeds.
void closeInheritedOnExec()
{
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    struct DirEntry
    {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const DirEntry *>(buffer + at);
            at += entry->reclen;
            int fd = 0;
            bool number = entry->name[0] != '\0';
            for (const char *c = entry->name; *c && number; ++c) {
                number = *c >= '0' && *c <= '9';
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd > 2 && fd != dir)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::close(dir);
}

// A child we stop caring about (its terminal closed) is still reaped on the
// loop, so it never lingers as a zombie; after a grace period it is killed.
void reapLater(pid_t pid, int attempt = 0)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0)
        return;
    if (attempt == 20)
        kill(pid, SIGKILL);
    if (!QCoreApplication::instance() || attempt > 40)
        return;
    QTimer::singleShot(100, QCoreApplication::instance(),
                       [pid, attempt] { reapLater(pid, attempt + 1); });
}
#endif

} // namespace

LocalPty::LocalPty(QObject *parent)
    : QObject(parent)
{}

LocalPty::~LocalPty()
{
#ifndef Q_OS_WIN
    if (m_pid > 0 && !m_exited) {
        kill(pid_t(m_pid), SIGHUP);
        reapLater(pid_t(m_pid));
    }
#endif
    closeMaster();
#ifndef Q_OS_WIN
    if (m_pidFd >= 0)
        ::close(m_pidFd);
#endif
}

QString LocalPty::currentDirectory() const
{
    if (!isRunning())
        return QString();
    // Linux names it under /proc; elsewhere it is not known.
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(m_pid)).symLinkTarget();
}

QString LocalPty::defaultProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("cmd.exe");
#else
    auto executable = [](const QString &path) {
        return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
    };
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_shell) {
        const QString shell = QFile::decodeName(pw->pw_shell);
        if (executable(shell))
            return shell;
    }
    if (executable(QStringLiteral("/bin/bash")))
        return QStringLiteral("/bin/bash");
    return QStringLiteral("/bin/sh");
#endif
}

QStringList LocalPty::childEnvironment()
{
    return childEnvironment(QProcessEnvironment::systemEnvironment());
}

bool LocalPty::isUtf8Locale(const QString &name)
{
    // "en_US.UTF-8", "C.utf8", "zh_CN.UTF-8@variant": the code set follows the dot.
    QString codeset = name.section(QLatin1Char('.'), 1).section(QLatin1Char('@'), 0, 0);
    codeset.remove(QLatin1Char('-'));
    return codeset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0;
}

bool LocalPty::isLocaleInstalled(const QString &name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name)
    return true;
#else
    if (name.isEmpty())
        return false;
    // newlocale loads the locale's data without touching this process's own
    // locale; it fails exactly where the shell's setlocale would.
    const QByteArray bytes = name.toLocal8Bit();
    locale_t loaded = newlocale(LC_ALL_MASK, bytes.constData(), locale_t(nullptr));
    if (!loaded)
        return false;
    freelocale(loaded);
    return true;
#endif
}

QStringList LocalPty::childEnvironment(const QProcessEnvironment &from)
{
    QStringList env{QStringLiteral("TERM=xterm-256color")};
    for (const char *name : kPassedVariables) {
        const QString key = QString::fromLatin1(name);
        if (from.contains(key))
            env << key + QLatin1Char('=') + from.value(key);
    }

    // A locale named but not installed leaves the shell in the C locale, where
    // readline reads every byte of typed UTF-8 as a Meta key; the fallback
    // keeps the shell in UTF-8, like the terminal it runs in.
    const QString fallback = QString::fromLatin1(kFallbackLocale);
    QMap<QString, QString> locale;
    for (const char *name : kLocaleVariables) {
        const QString key = QString::fromLatin1(name);
        const QString value = from.value(key);
        if (value.isEmpty())
            continue;
        const bool isList = key == QLatin1String("LANGUAGE");
        locale.insert(key, isList || isLocaleInstalled(value) ? value : fallback);
    }
    // Character classes come from LC_ALL, else LC_CTYPE, else LANG: the one in
    // force must be UTF-8, since the terminal sends and shows nothing else.
    // A LANG without UTF-8 keeps its other categories and gets LC_CTYPE.
    const QString all = QStringLiteral("LC_ALL");
    const QString ctype = QStringLiteral("LC_CTYPE");
    const QString lang = QStringLiteral("LANG");
    const QString inForce = locale.contains(all) ? all : locale.contains(ctype) ? ctype : lang;
    if (!isUtf8Locale(locale.value(inForce))) {
        const bool keepLang = inForce == lang && locale.contains(lang);
        locale.insert(keepLang ? ctype : inForce, fallback);
    }
    for (const char *name : kLocaleVariables) {
        const QString key = QString::fromLatin1(name);
        if (locale.contains(key))
            env << key + QLatin1Char('=') + locale.value(key);
    }
    return env;
}

QString LocalPty::startFolder(const QProcessEnvironment &from)
{
    QString home = from.value(QStringLiteral("HOME"));
#ifndef Q_OS_WIN
    if (home.isEmpty()) {
        if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
    }
#endif
    return home;
}

#ifdef Q_OS_WIN

// Windows seam: a ConPTY implementation (CreatePseudoConsole with pipes
// watched by QWinEventNotifier) goes here. Until then a local terminal
// reports that it cannot start instead of pretending to run.
bool LocalPty::start(const QString &, const QStringList &, int, int, QString *error)
{
    if (error)
        *error = QStringLiteral("local terminals are not available on this system yet");
    return false;
}
void LocalPty::write(const QByteArray &) {}
void LocalPty::resize(int, int) {}
void LocalPty::readOutput() {}
void LocalPty::flushInput() {}
void LocalPty::checkExited() {}
void LocalPty::finish(int) {}
void LocalPty::closeMaster() {}

#else

bool LocalPty::start(const QString &program, const QStringList &arguments, int cols, int rows,
                     QString *error)
{
    auto fail = [&](const QString &why) {
        qCWarning(lcLocalPty) << "cannot start" << program << ":" << why;
        if (error)
            *error = why;
        return false;
    };
    if (m_pid > 0)
        return fail(QStringLiteral("a program is already running in this terminal"));

    QString path = program;
    if (!path.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || ::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return fail(QStringLiteral("%1: no such program or not executable").arg(program));

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<QByteArray> argStore{QFile::encodeName(path)};
    for (const QString &a : arguments)
        argStore.push_back(a.toLocal8Bit());
    const QByteArray workingDirectory = QFile::encodeName(m_workingDirectory);
    std::vector<QByteArray> envStore;
    for (const QString &e : childEnvironment())
        envStore.push_back(e.toLocal8Bit());
    // A terminal opens in the user's home folder, whatever folder the program
    // itself was started from.
    const QByteArray home =
        QFile::encodeName(startFolder(QProcessEnvironment::systemEnvironment()));
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));

    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(std::max(1, cols));
    ws.ws_row = static_cast<unsigned short>(std::max(1, rows));
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        const int err = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return fail(QStringLiteral("cannot create a pseudo-terminal: %1")
                        .arg(QString::fromLocal8Bit(strerror(err))));
    }
    if (pid == 0) {
        ::close(errPipe[0]);
        struct sigaction dfl
        {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closeInheritedOnExec();
        // The folder asked for (the last run's, for a restored tab), else the
        // home folder; one that went meanwhile leaves the program where we are.
        if ((workingDirectory.isEmpty() || ::chdir(workingDirectory.constData()) != 0) &&
            !home.isEmpty() && ::chdir(home.constData()) != 0) {
            // Stays in the inherited folder: a shell without a home still runs.
        }
        execve(argv[0], argv.data(), envp.data());
        const int err = errno;
        [[maybe_unused]] ssize_t n = ::write(errPipe[1], &err, sizeof err);
        _exit(127);
    }

    ::close(errPipe[1]);
    // The pipe closes on a successful exec, which takes no longer than the
    // kernel needs to load the program; an error number means exec failed.
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(errPipe[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (got == sizeof childErr) {
        int status = 0;
        waitpid(pid, &status, 0);
        ::close(master);
        return fail(
            QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(strerror(childErr))));
    }

    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_pid = pid;
    m_exited = false;
    m_exitCode = -1;

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &LocalPty::readOutput);
    m_gatherTimer = new QTimer(this);
    m_gatherTimer->setSingleShot(true);
    m_gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(m_gatherTimer, &QTimer::timeout, this, [this] {
        if (m_readNotifier && !m_readClosed) {
            m_readNotifier->setEnabled(true);
            readOutput();
        }
    });
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &LocalPty::flushInput);

#ifdef SYS_pidfd_open
    m_pidFd = int(syscall(SYS_pidfd_open, pid, 0));
#endif
    if (m_pidFd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &LocalPty::checkExited);
    } else {
        m_reapPoll = new QTimer(this);
        m_reapPoll->setInterval(100);
        connect(m_reapPoll, &QTimer::timeout, this, &LocalPty::checkExited);
        m_reapPoll->start();
    }
    qCDebug(lcLocalPty) << "started" << path << "pid" << pid << cols << "x" << rows;
    return true;
}

void LocalPty::write(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_pendingInput += bytes;
    flushInput();
}

void LocalPty::flushInput()
{
    while (m_master >= 0 && !m_pendingInput.isEmpty()) {
        const ssize_t n =
            ::write(m_master, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (n > 0) {
            m_pendingInput.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        qCDebug(lcLocalPty) << "input dropped, terminal closed";
        m_pendingInput.clear();
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void LocalPty::resize(int cols, int rows)
{
    if (m_master < 0)
        return;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(std::max(1, cols));
    ws.ws_row = static_cast<unsigned short>(std::max(1, rows));
    if (ioctl(m_master, TIOCSWINSZ, &ws) != 0)
        qCDebug(lcLocalPty) << "resize failed:" << strerror(errno);
}

void LocalPty::readOutput()
{
    if (m_master < 0)
        return;
    // While a writer keeps the terminal full, the next read is already there
    // by the time the last one has been parsed: it is taken at once instead
    // of after a trip through the loop (whose 1 ms gathering pause would let
    // the writer stall on the terminal's small buffer). The loop gets its
    // turn at the latest after kFloodSliceNs, for keys and frames.
    QElapsedTimer slice;
    slice.start();
    const QPointer<LocalPty> alive(this);
    bool streaming = m_lastRead.isValid() && m_lastRead.nsecsElapsed() < kStreamingNs;
    for (;;) {
        QByteArray chunk;
        bool closed = false;
        while (chunk.size() < kReadBudget) {
            const qsizetype at = chunk.size();
            chunk.resize(at + 65536);
            const ssize_t n = ::read(m_master, chunk.data() + at, 65536);
            if (n > 0) {
                chunk.resize(at + n);
                continue;
            }
            chunk.resize(at);
            if (n < 0 && errno == EINTR)
                continue;
            // EIO: every slave descriptor is closed; the program has gone.
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            break;
        }
        m_lastRead.restart();
        if (!chunk.isEmpty())
            emit output(chunk);
        // A receiver may have closed the terminal (or deleted us) meanwhile.
        if (!alive || m_master < 0)
            return;
        if (closed) {
            m_readClosed = true;
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            checkExited();
            return;
        }
        if (chunk.size() < kSmallRead) {
            if (streaming && !chunk.isEmpty() && m_readNotifier && !m_exited) {
                m_readNotifier->setEnabled(false);
                m_gatherTimer->start(kGatherMs);
            }
            return;
        }
        if (slice.nsecsElapsed() >= kFloodSliceNs)
            return;
        streaming = true;
    }
}

void LocalPty::checkExited()
{
    if (m_exited || m_pid <= 0)
        return;
    int status = 0;
    const pid_t r = waitpid(pid_t(m_pid), &status, WNOHANG);
    if (r == 0)
        return;
    if (r < 0)
        status = 0;
    finish(status);
}

void LocalPty::finish(int status)
{
    m_exited = true;
    m_exitCode = exitCodeOf(status);
    if (m_exitNotifier)
        m_exitNotifier->setEnabled(false);
    if (m_reapPoll)
        m_reapPoll->stop();
    // What the program wrote just before it ended is shown before the end.
    if (m_gatherTimer)
        m_gatherTimer->stop();
    if (m_master >= 0 && !m_readClosed) {
        readOutput();
        if (m_readNotifier && !m_readClosed)
            m_readNotifier->setEnabled(true);
    }
    qCDebug(lcLocalPty) << "pid" << m_pid << "exited with" << m_exitCode;
    emit finished(m_exitCode);
}

void LocalPty::closeMaster()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    delete m_exitNotifier;
    m_exitNotifier = nullptr;
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

#endif
