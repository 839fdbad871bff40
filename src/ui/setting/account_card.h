#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class SettingLogic;

// The settings page's "用户信息" card: the user's name and e-mail, the log-in
// or log-out button and the "换绑" button.
class AccountCard : public QFrame
{
    Q_OBJECT
public:
    explicit AccountCard(SettingLogic *logic, QWidget *parent = nullptr);

    QPushButton *accountButton() const { return m_accountButton; }

private:
    void refresh();
    void accountButtonPressed();

    SettingLogic *m_logic;
    QLabel *m_userName;
    QLabel *m_email;
    QPushButton *m_accountButton;
};
