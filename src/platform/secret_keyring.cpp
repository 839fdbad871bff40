#include "platform/secret_keyring.h"

#include "platform/secret_memory.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <memory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcKeyring, "kestrun.keyring")

namespace {

SecretKeyring::Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretKeyring::Outcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretKeyring::Outcome::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretKeyring::Outcome::Refused;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    // A Secret Service that is not running shows up as "other": the D-Bus
    // name has no owner. Either way nothing usable answered.
    return SecretKeyring::Outcome::Unavailable;
}

// Runs a job to its end on the event loop. The job is ours (not auto-deleted)
// so its result can still be read after the signal.
template<typename JobT>
QCoro::Task<SecretKeyring::Result> run(std::unique_ptr<JobT> job, const char *what)
{
    job->setAutoDelete(false);
    // A keyring that cannot keep the value safely must not be replaced by a
    // plain file behind our back.
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    SecretKeyring::Result result;
    result.outcome = outcomeOf(job->error());
    if (!result.ok()) {
        result.error = job->errorString();
        qCInfo(lcKeyring).noquote() << what << "did not succeed:" << result.error;
    }
    if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
        if (result.ok())
            result.data = job->binaryData();
    }
    co_return result;
}

} // namespace

QCoro::Task<SecretKeyring::Result> SecretKeyring::read(QString entry)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(kService));
    job->setKey(entry);
    co_return co_await run(std::move(job), "keyring read");
}

QCoro::Task<SecretKeyring::Result> SecretKeyring::write(QString entry, QByteArray data)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(kService));
    job->setKey(entry);
    job->setBinaryData(data);
    SecretMemory::wipe(data);
    co_return co_await run(std::move(job), "keyring write");
}

QCoro::Task<SecretKeyring::Result> SecretKeyring::remove(QString entry)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(kService));
    job->setKey(entry);
    co_return co_await run(std::move(job), "keyring removal");
}
