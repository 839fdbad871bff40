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

// The five pages of the home layout and the key of the page shown. A page is
// built the first time it is asked for and kept for the whole run, so the
// window's first frame waits only for the page it shows.
class HomeState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
public:
    explicit HomeState(QObject *parent = nullptr);
    ~HomeState() override;

    ItermPage *itermPage() const { return built(m_itermPage); }
    HostsPage *hostsPage() const { return built(m_hostsPage); }
    CodesPage *codesPage() const { return built(m_codesPage); }
    Login *loginPage() const { return built(m_loginPage); }
    SettingPage *settingPage() const { return built(m_settingPage); }

    // The page of a key ("iterm", "hosts", "codes", "login", "setting").
    QWidget *page(const QString &key) const;
    // Whether the page of a key exists yet.
    bool isBuilt(const QString &key) const;
    static QStringList pageKeys();

    QString currentPage() const { return m_currentPage; }
    void setCurrentPage(const QString &key);

signals:
    void currentPageChanged(const QString &key);

private:
    template<typename Page> static Page *built(QPointer<Page> &page)
    {
        if (!page)
            page = new Page;
        return page;
    }

    mutable QPointer<ItermPage> m_itermPage;
    mutable QPointer<HostsPage> m_hostsPage;
    mutable QPointer<CodesPage> m_codesPage;
    mutable QPointer<Login> m_loginPage;
    mutable QPointer<SettingPage> m_settingPage;
    QString m_currentPage = QStringLiteral("iterm");
};
