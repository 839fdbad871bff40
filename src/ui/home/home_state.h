#pragma once

#include "ui/codes/codes_page.h"
#include "ui/hosts/hosts_page.h"
#include "ui/iterm/iterm_page.h"
#include "ui/setting/setting_page.h"
#include "ui/user/login.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// The five pages of the home layout, built once with the state and kept for
// the whole run, and the key of the page shown.
class HomeState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
public:
    explicit HomeState(QObject *parent = nullptr);
    ~HomeState() override;

    ItermPage *itermPage() const { return m_itermPage; }
    HostsPage *hostsPage() const { return m_hostsPage; }
    CodesPage *codesPage() const { return m_codesPage; }
    Login *loginPage() const { return m_loginPage; }
    SettingPage *settingPage() const { return m_settingPage; }

    // The page of a key ("iterm", "hosts", "codes", "login", "setting").
    QWidget *page(const QString &key) const;
    static QStringList pageKeys();

    QString currentPage() const { return m_currentPage; }
    void setCurrentPage(const QString &key);

signals:
    void currentPageChanged(const QString &key);

private:
    QPointer<ItermPage> m_itermPage;
    QPointer<HostsPage> m_hostsPage;
    QPointer<CodesPage> m_codesPage;
    QPointer<Login> m_loginPage;
    QPointer<SettingPage> m_settingPage;
    QString m_currentPage = QStringLiteral("iterm");
};
