#pragma once

#include "ui/setting/setting_card.h"

#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;
class QSpinBox;

// "安全": where the store's key is kept, and the master password on request
// (set, change, remove). Setting it where a keyring exists seals the key in
// the keyring under the password too, so both are needed at start.
class SecurityCard : public SettingCard
{
    Q_OBJECT
public:
    explicit SecurityCard(QWidget *parent = nullptr);

    // Re-reads where the key is kept.
    void refresh();

private:
    QCoro::Task<> setPassword();
    QCoro::Task<> changePassword();
    QCoro::Task<> removePassword();
    void busy(bool on);

    QLabel *m_state = nullptr;
    QPushButton *m_set = nullptr;
    QPushButton *m_change = nullptr;
    QPushButton *m_remove = nullptr;
    QSpinBox *m_idle = nullptr;
    bool m_busy = false;
};
