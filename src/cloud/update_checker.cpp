/*
 * Asks the cloud service for the newest version for this system, downloads its installer when it
 * is newer than the running one and not skipped, and hands it to the offer handler. checkUpdate
 * lets one check run at a time by means of m_checking; run does the work as a coroutine, in which
 * a failing step ends the check, except that a missing signature is only logged. After each wait
 * it tests whether the checker still exists.
 */
#include "cloud/update_checker.h"

#include "async/start_owned.h"
#include "cloud/file_downloader.h"
#include "cloud/http_service.h"
#include "cloud/installer_verifier.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/os_type.h"
#include "core/translator.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <cmath>
#include <memory>

namespace {

// A JSON number that is a whole number (the server's "versNum").
bool isWholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    // Below 9.0e15 a double holds whole numbers exactly, so toInteger loses nothing. 7 passes; 7.5
    // and the text "7" do not.
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15;
}

FileDownloader::Progress progressLines()
{
    // Shared, so that copies of the std::function go on from the same percentage. Starting at -1
    // lets 0% be logged too.
    auto last = std::make_shared<int>(-1);
    return [last](qint64 received, qint64 expected) {
        if (expected <= 0)
            return;
        // Rounded down, so 999 of 1000 bytes is still 99% and 100% means complete.
        const int percent = int(std::floor(100.0 * double(received) / double(expected)));
        if (percent == *last)
            return;
        *last = percent;
        qCInfo(lcHttp).noquote() << QStringLiteral("下载进度: %1%").arg(percent);
    };
}

} // namespace

UpdateChecker::UpdateChecker(HttpService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

HostStorage *UpdateChecker::hostStorage() const
{
    return m_service->hostStorage();
}

void UpdateChecker::checkUpdate(bool manual)
{
    // A manual call made during an automatic check is dropped too, and the running check shows no
    // toast for it.
    if (m_checking) {
        qCInfo(lcHttp) << "update check already running";
        return;
    }
    // Set before run is called: the coroutine starts at once, and its end must find the flag set
    // in order to clear it.
    m_checking = true;
    startOwned(
        this, run(manual), [] {}, QStringLiteral("checkUpdate"));
}

QCoro::Task<> UpdateChecker::run(bool manual)
{
    QPointer<UpdateChecker> self(this);
    // However the check ends, a failure thrown out of it included, the next
    // one may run.
    const auto ended = qScopeGuard([self] {
        if (!self)
            return;
        self->m_checking = false;
        emit self->checkFinished();
    });
    const QString path =
        QStringLiteral("/versions/") + QString::number(static_cast<int>(currentOSType()));
    // The error handler is empty because a failure comes back as an empty body, and the service
    // has logged it by then.
    const HttpService::Body body = co_await m_service->get(path, {}, [](const QString &) {}, {});
    if (!self || !body)
        co_return;
    const QJsonObject data = body->toObject().value(QStringLiteral("data")).toObject();
    const QJsonValue versNum = data.value(QStringLiteral("versNum"));
    if (!isWholeNumber(versNum)) {
        qCInfo(lcHttp) << "update check: the reply carries no version number";
        co_return;
    }
    const qint64 version = versNum.toInteger();
    if (version <= currentVersion) {
        if (manual) {
            const QString text = i18n(QStringLiteral("当前已是最新版本"));
            Notices::showToastSuccess(text, text);
        }
        co_return;
    }
    HostStorage *storage = hostStorage();
    // Only the very version skipped is passed over: with 12 skipped, 13 is offered. This holds for
    // a manual check as well.
    if (storage && storage->getSkipAppVersion() == version)
        co_return;

    const QString url = data.value(QStringLiteral("downUrl")).toString();
    FileDownloader *downloader = m_service->downloader();
    const FileDownloader::Result installer = co_await downloader->download(url, progressLines());
    if (!self)
        co_return;
    if (!installer.ok()) {
        qCInfo(lcHttp).noquote() << "update download failed:" << installer.error;
        co_return;
    }
    QString signature;
    // The signature's address is the installer's with ".sig" added, so "setup.exe" is followed by
    // "setup.exe.sig".
    if (InstallerVerifier::current().needsDetachedSignature()) {
        const FileDownloader::Result fetched =
            co_await downloader->download(url + QStringLiteral(".sig"));
        if (!self)
            co_return;
        // Offered all the same: "安装" then says why it will not start it.
        if (fetched.ok())
            signature = fetched.path;
        else
            qCInfo(lcHttp).noquote() << "no signature beside the installer:" << fetched.error;
    }
    const Offer offer{installer.path, signature, version,
                      data.value(QStringLiteral("note")).toString()};
    // The handler runs while m_checking is still set, so a checkUpdate called from inside it is
    // turned away.
    if (m_offerHandler)
        m_offerHandler(offer);
    else
        qCInfo(lcHttp) << "update" << version << "downloaded, nobody to offer it to";
}

UpdateChecker &updateChecker()
{
    static UpdateChecker *checker = new UpdateChecker(&httpService());
    return *checker;
}
