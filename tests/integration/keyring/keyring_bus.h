#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The keyring fixture's bus for this process: the one the test script
// started (KESTRUN_KEYRING_BUS), or one of its own started here. Set as the
// session bus before anything touches D-Bus: a process keeps the first one.
class KeyringBus
{
public:
    bool useFixture()
    {
        QByteArray bus = qgetenv("KESTRUN_KEYRING_BUS");
        if (bus.isEmpty()) {
            QProcess start;
            start.start(QStringLiteral(KESTRUN_KEYRING_FIXTURE),
                        {QStringLiteral("start"), m_state.path()});
            if (!start.waitForFinished(30000) || start.exitCode() != 0)
                return false;
            m_own = true;
            QFile env(QDir(m_state.path()).filePath(QStringLiteral("keyring.env")));
            if (!env.open(QIODevice::ReadOnly))
                return false;
            bus = env.readAll().trimmed().mid(qstrlen("KESTRUN_KEYRING_BUS="));
        }
        if (bus.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return true;
    }

    ~KeyringBus()
    {
        if (!m_own)
            return;
        QProcess stop;
        stop.start(QStringLiteral(KESTRUN_KEYRING_FIXTURE),
                   {QStringLiteral("stop"), m_state.path()});
        stop.waitForFinished(30000);
    }

private:
    QTemporaryDir m_state;
    bool m_own = false;
};
