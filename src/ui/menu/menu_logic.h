#pragma once

#include "core/controller.h"
#include "ui/menu/menu_state.h"

class HomeLogic;

// Controller of the side menu: each operation shows a page and highlights
// its entry.
class MenuLogic : public Controller
{
    Q_OBJECT
public:
    explicit MenuLogic(QObject *parent = nullptr);

    MenuState *state() const { return m_state; }
    HomeLogic *homeLogic() const { return m_homeLogic; }

    void showHosts();
    void showTerminal();
    void showCodes();
    void showSetting();
    void showLogin();

private:
    // A reply said the login is missing. With a token that the server no
    // longer takes (expired, revoked, the password changed) the login is
    // forgotten and the user told once, and the open page stays usable:
    // only a cloud action, which then goes out without a token, brings the
    // login page.
    void loginRequired();

    void show(const QString &key);

    MenuState *m_state;
    HomeLogic *m_homeLogic;
};
