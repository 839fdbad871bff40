#pragma once

#include <QWidget>

class BoundLineEdit;
class LinkText;
class LoginState;
class QPushButton;

// The login page: logo, welcome line, user name and password fields, the
// login button and the link to the registration page.
class Login : public QWidget
{
    Q_OBJECT
public:
    explicit Login(QWidget *parent = nullptr);

    LoginState *state() const { return m_state; }

private:
    void retranslate();

    LoginState *m_state;
    BoundLineEdit *m_userName;
    BoundLineEdit *m_password;
    QPushButton *m_loginButton;
    LinkText *m_register;
};
