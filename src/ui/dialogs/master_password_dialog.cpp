/*
 * Shows a password request, counts down the wait after a refused try and hands the typed text to
 * the coroutine that asked. ask() sets up the texts, creates a one-shot slot in m_answer and
 * suspends on it; submit(), reject() and the destructor fill that slot through answer(). After a
 * submit the dialog stays up with its input disabled until the asker calls ask() again with a
 * higher refusal count or disposes of the dialog. tick() is what enables the input again, so ask()
 * runs it even when there is nothing to wait for.
 */
#include "ui/dialogs/master_password_dialog.h"

#include "async/one_shot.h"
#include "core/translator.h"
#include "platform/secret_memory.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Holds the dialog constructed last; the QPointer turns null by itself when that dialog is
// destroyed.
QPointer<MasterPasswordDialog> &current()
{
    static QPointer<MasterPasswordDialog> dialog;
    return dialog;
}

using Request = AtRestKeyUnlock::PasswordRequest;

} // namespace

MasterPasswordDialog::MasterPasswordDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("masterPasswordDialog"));
    setWindowTitle(QStringLiteral("Kestrun"));
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size:16pt;font-weight:600;"));
    layout->addWidget(m_title);
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("masterReason"));
    m_reason->setWordWrap(true);
    layout->addWidget(m_reason);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("masterPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(i18n(QStringLiteral("主密码")));
    layout->addWidget(m_password);
    m_again = new QLineEdit(this);
    m_again->setObjectName(QStringLiteral("masterPasswordAgain"));
    m_again->setEchoMode(QLineEdit::Password);
    m_again->setPlaceholderText(i18n(QStringLiteral("再次输入主密码")));
    layout->addWidget(m_again);
    m_show = new QCheckBox(i18n(QStringLiteral("显示")), this);
    m_show->setObjectName(QStringLiteral("showPassword"));
    layout->addWidget(m_show);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("masterStatus"));
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color:#d9534f;"));
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_quit = new QPushButton(this);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    m_ok = new QPushButton(this);
    m_ok->setObjectName(QStringLiteral("unlockButton"));
    m_ok->setDefault(true);
    buttons->addWidget(m_quit);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &MasterPasswordDialog::tick);
    connect(m_show, &QCheckBox::toggled, this, [this](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        m_password->setEchoMode(mode);
        m_again->setEchoMode(mode);
    });
    connect(m_ok, &QPushButton::clicked, this, &MasterPasswordDialog::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &MasterPasswordDialog::submit);
    connect(m_again, &QLineEdit::returnPressed, this, &MasterPasswordDialog::submit);
    connect(m_quit, &QPushButton::clicked, this, &MasterPasswordDialog::reject);
    current() = this;
}

// Fills a pending slot with nullopt first, so a coroutine still waiting in ask() gets an answer
// when the window closes and takes the dialog along.
MasterPasswordDialog::~MasterPasswordDialog()
{
    answer(std::nullopt);
    m_password->clear();
    m_again->clear();
}

QString MasterPasswordDialog::titleFor(const Request &request)
{
    if (request.kind == Request::Kind::Create)
        return QStringLiteral("设置主密码");
    return QStringLiteral("输入主密码");
}

QString MasterPasswordDialog::reasonFor(const Request &request)
{
    switch (request.reason) {
    case AtRestKeyUnlock::Reason::NoKeyring:
        return QStringLiteral(
            "没有找到可用的系统钥匙环（如 GNOME 钥匙环或 KWallet），无法把本地数据的密钥"
            "交给系统保管。请设置一个主密码来保护本地保存的主机密码、私钥和登录令牌：每次"
            "启动时都要输入它。主密码不会被保存，忘记后本地数据无法找回。");
    case AtRestKeyUnlock::Reason::MasterPasswordSet:
        return QStringLiteral(
            "本地保存的主机密码、私钥和登录令牌由主密码保护。请输入主密码以打开本地数据。");
    case AtRestKeyUnlock::Reason::Confirm:
        return QStringLiteral("请输入主密码以继续。");
    case AtRestKeyUnlock::Reason::OnRequest:
        return QStringLiteral(
            "设置主密码后，每次启动都要输入它才能打开本地数据；系统钥匙环中的密钥也由它加密，"
            "两者缺一不可。主密码不会被保存，忘记后本地数据无法找回。");
    }
    // Reached only by a value outside the cases above; the switch has no default, so compilers can
    // warn when a new Reason is not handled.
    return {};
}

AtRestKeyUnlock::PasswordPrompt MasterPasswordDialog::prompt()
{
    // The prompt may be kept longer than the dialog, so it holds a QPointer and answers nullopt
    // once the dialog is gone, as if the user had quit.
    QPointer<MasterPasswordDialog> self(this);
    return [self](Request request) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        co_return co_await self->ask(request);
    };
}

// Can be called repeatedly on one dialog, but one request at a time: each call puts a new slot in
// m_answer, and a request still pending would no longer be reached by answer().
QCoro::Task<std::optional<QString>> MasterPasswordDialog::ask(Request request)
{
    m_request = request;
    const bool create = request.kind == Request::Kind::Create;
    m_title->setText(i18n(titleFor(request)));
    m_reason->setText(i18n(reasonFor(request)));
    m_again->setVisible(create);
    m_ok->setText(i18n(create ? QStringLiteral("确定") : QStringLiteral("解锁")));
    // At start, giving up ends the program; later it only cancels.
    const bool atStart = request.reason == AtRestKeyUnlock::Reason::NoKeyring ||
                         request.reason == AtRestKeyUnlock::Reason::MasterPasswordSet;
    m_quit->setText(i18n(atStart ? QStringLiteral("退出") : QStringLiteral("取消")));
    m_status->clear();
    m_secondsLeft = 0;
    if (request.refusedTries > 0) {
        // Rounds up to whole seconds so the countdown does not end before the wait does: 1000 ms
        // gives 1, 1500 ms gives (1500 + 999) / 1000 = 2.
        m_secondsLeft = int((request.wait.count() + 999) / 1000);
        m_status->setText(i18n(QStringLiteral("主密码不正确")));
    }
    if (m_secondsLeft > 0)
        m_countdown->start();
    // Run at once rather than after the first interval: it either shows the first number and
    // disables the input, or, with 0 seconds left, enables what the last submit() disabled.
    tick();
    m_answer = std::make_shared<OneShot<std::optional<QString>>>();
    // A second owner of the slot: answer() empties m_answer, and the dialog may be destroyed while
    // this coroutine is suspended, so the frame has to keep the slot alive itself.
    auto answer = m_answer;
    if (!isVisible())
        show();
    raise();
    activateWindow();
    m_password->setFocus();
    co_return co_await answer->wait();
}

// Shows the number before lowering it. With 2 seconds left, the call from ask() shows 2, the timer
// then shows 1, and its next timeout finds 0 and enables the input, 2 seconds after the start.
void MasterPasswordDialog::tick()
{
    const bool waiting = m_secondsLeft > 0;
    m_password->setEnabled(!waiting);
    m_again->setEnabled(!waiting);
    m_ok->setEnabled(!waiting);
    if (waiting) {
        m_status->setText(
            i18n(QStringLiteral("主密码不正确，请等待 %1 秒后再试")).arg(m_secondsLeft));
        --m_secondsLeft;
        return;
    }
    // Also reached when the timer was not started, where stopping it does nothing.
    m_countdown->stop();
    if (m_request.refusedTries > 0)
        m_status->setText(i18n(QStringLiteral("主密码不正确，请重试")));
    m_password->setFocus();
}

void MasterPasswordDialog::submit()
{
    // Return in a field arrives here without passing the button, so the button's enabled state is
    // tested as well; a missing slot means the request was already answered.
    if (!m_answer || !m_ok->isEnabled())
        return;
    QString value = m_password->text();
    if (value.isEmpty()) {
        m_status->setText(i18n(QStringLiteral("请输入主密码")));
        return;
    }
    if (m_request.kind == Request::Kind::Create && m_again->text() != value) {
        // The local copy is dropped on a mismatch, while both fields keep their text for the user
        // to correct.
        SecretMemory::wipe(value);
        m_status->setText(i18n(QStringLiteral("两次输入的主密码不一致")));
        return;
    }
    // Emptied before the value is handed over, so a refused password has to be typed again and
    // does not linger in the fields.
    m_password->clear();
    m_again->clear();
    // Stays open, disabled, while the password is checked.
    m_password->setEnabled(false);
    m_again->setEnabled(false);
    m_ok->setEnabled(false);
    m_status->setText(i18n(QStringLiteral("正在检查…")));
    answer(std::move(value));
}

// The cancel button, Escape and closing the window come through here. The asker is answered before
// the base class hides the dialog.
void MasterPasswordDialog::reject()
{
    answer(std::nullopt);
    QDialog::reject();
}

void MasterPasswordDialog::answer(std::optional<QString> value)
{
    // The slot is taken out of m_answer before it is set, so a second answer, such as the
    // destructor's after a submit, finds nothing to fill. It also leaves m_answer free if the
    // asker starts another ask() in response.
    if (auto slot = std::exchange(m_answer, nullptr))
        slot->set(std::move(value));
}

MasterPasswordDialog *MasterPasswordDialog::openDialog()
{
    return current();
}
