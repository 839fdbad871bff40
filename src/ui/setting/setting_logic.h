#pragma once

#include "core/controller.h"

#include <QString>
#include <QStringList>

class HostStorage;
class QWidget;

// Controller of the settings page: the logged-in user shown, the language
// chosen and the program's version.
class SettingLogic : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
public:
    explicit SettingLogic(QObject *parent = nullptr);

    HostStorage *hostStorage() const { return m_hostStorage; }

    QString userName() const { return m_userName; }
    void setUserName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString language() const { return m_language; }
    // "中文" switches the interface to "zh" "CN", anything else to "en" "US".
    void setLanguage(const QString &language);
    QString version() const { return m_version; }

    // Logged in means the settings hold "user_info".
    bool isLogin() const;
    // Asks whether the data on this computer stays or goes, then logs out.
    void askLogout(QWidget *parent);
    // Ends the login on the server and forgets it here (user information and
    // token, in memory and in the store; with removeData every local record
    // and the sync password too), says so, and closes the window two seconds
    // later.
    void logout(bool removeData);

    // Lets the user pick a "jpg", "jpeg", "png" or "gif" file (dialog over
    // parent); a pick is stored under "bg" and clears the sidebar tint so
    // the image shows through. A cancelled pick changes nothing.
    void chooseBackgroundImage(QWidget *parent);
    // "bg" emptied, the sidebar back to its dark colour.
    void removeBackgroundImage();
    // The opacity slider: black at percent / 100, stored (as a real number)
    // under "sidebarColorOpacity".
    void setSidebarOpacity(double percent);
    // The stored opacity, or 20 when none is stored.
    double sidebarOpacity() const;
    // After a confirmation, wipes the local data and closes the window three
    // seconds later.
    void clearLocalHostData(QWidget *parent);
    // Deletes the account's records in the cloud after a confirmation that
    // names their number (CloudSync::wipeRemote); without a login, the login
    // page.
    void clearRemoteHostData();
    // The update check, reporting also when there is nothing newer.
    void checkForUpdates();

    inline static const QStringList imageTypes = {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                                  QStringLiteral("png"), QStringLiteral("gif")};

signals:
    void userNameChanged();
    void emailChanged();
    void languageChanged();
    void versionChanged();

private:
    // "name" and "email" of the setting "user_info", when it is there.
    void copyUser();

    HostStorage *m_hostStorage;
    QString m_userName = QStringLiteral("-");
    QString m_email = QStringLiteral("-");
    QString m_language = QStringLiteral("English");
    QString m_version = QStringLiteral("1.0.4");
};
