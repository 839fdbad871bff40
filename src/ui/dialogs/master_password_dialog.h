#pragma once

#include "platform/at_rest_key_unlock.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
template<typename T> class OneShot;

// Asks for the master password: why it is asked, the field (twice for a new
// one), "显示" to see what was typed, and after a wrong password the wait
// before the next try counted down with the fields disabled. The dialog stays
// open between tries; whoever asked closes it. Nothing typed is kept once
// handed over.
class MasterPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MasterPasswordDialog(QWidget *parent = nullptr);
    ~MasterPasswordDialog() override;

    // Shows the request and waits for an answer: nullopt when the user
    // quits (or the dialog goes away).
    QCoro::Task<std::optional<QString>> ask(AtRestKeyUnlock::PasswordRequest request);

    // The prompt an AtRestKeyUnlock uses, answered by this dialog.
    AtRestKeyUnlock::PasswordPrompt prompt();

    // The texts shown for a request (translation keys).
    static QString titleFor(const AtRestKeyUnlock::PasswordRequest &request);
    static QString reasonFor(const AtRestKeyUnlock::PasswordRequest &request);

    // The dialog asking now, for tests.
    static MasterPasswordDialog *openDialog();

protected:
    void reject() override;

private:
    void submit();
    void tick();
    void answer(std::optional<QString> value);

    QLabel *m_title = nullptr;
    QLabel *m_reason = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_again = nullptr;
    QCheckBox *m_show = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_quit = nullptr;
    QTimer *m_countdown = nullptr;
    int m_secondsLeft = 0;
    AtRestKeyUnlock::PasswordRequest m_request;
    std::shared_ptr<OneShot<std::optional<QString>>> m_answer;
};
