#pragma once

#include <QHostInfo>
#include <QObject>
#include <functional>

// The receiver of one asynchronous name lookup. Qt 6.4 leaks the callback of
// a functor-style QHostInfo::lookupHost whose context object dies before the
// answer is posted (closing a tab during the lookup); a lookup addressed to a
// slot by name allocates no callback, so nothing is left behind.
class SshHostLookup : public QObject
{
    Q_OBJECT
public:
    explicit SshHostLookup(std::function<void(const QHostInfo &)> onResult)
        : m_onResult(std::move(onResult))
    {}

    void start(const QString &name) { QHostInfo::lookupHost(name, this, SLOT(deliver(QHostInfo))); }

private slots:
    void deliver(const QHostInfo &info)
    {
        if (m_onResult)
            m_onResult(info);
    }

private:
    std::function<void(const QHostInfo &)> m_onResult;
};
