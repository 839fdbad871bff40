#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class HostStorage;
class HttpService;

// Asks the cloud API server for the latest version of the program, downloads
// a newer installer (and, where the platform's check needs one, its detached
// signature) into a private folder of its own, and hands the result to the offer
// handler, which shows it. A version the user skipped is not offered again.
// Failures only leave diagnostic lines; the next check tries again.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    // The running build's number; a higher number is newer.
    static constexpr qint64 currentVersion = 4;

    struct Offer
    {
        QString installerPath;
        // Empty when no signature could be fetched beside the installer.
        QString signaturePath;
        qint64 version = 0;
        QString note;
    };
    using OfferHandler = std::function<void(const Offer &offer)>;

    explicit UpdateChecker(HttpService *service, QObject *parent = nullptr);

    // The UI shows offers; without a handler an offer is a diagnostic line.
    void setOfferHandler(OfferHandler handler) { m_offerHandler = std::move(handler); }

    // manual: the user asked, so "already the latest" is said too. A check
    // asked for while one is running is dropped.
    void checkUpdate(bool manual);
    bool isChecking() const { return m_checking; }

signals:
    // Every check ends with this, whatever happened (after the offer).
    void checkFinished();

private:
    QCoro::Task<> run(bool manual);
    HostStorage *hostStorage() const;

    HttpService *m_service;
    OfferHandler m_offerHandler;
    bool m_checking = false;
};

// The process-wide checker, on the process-wide HttpService.
UpdateChecker &updateChecker();
