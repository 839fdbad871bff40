/*
 * Adds two buttons to a password field, one to show or hide the text and one to copy it. Both run
 * as coroutines that wait on allowed(), which asks for the master password if one is set. The
 * field owns this object and may be destroyed during that wait, so each coroutine checks its
 * guarded pointers again before it goes on.
 */
#include "ui/hosts/password_reveal.h"

#include "async/start_owned.h"
#include "core/build_settings.h"
#include "core/notices.h"
#include "core/translator.h"
#include "ui/common/svg_icon.h"
#include "ui/dialogs/master_password_check.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

PasswordReveal *PasswordReveal::attach(QLineEdit *field)
{
    return new PasswordReveal(field);
}

PasswordReveal::PasswordReveal(QLineEdit *field)
    : QObject(field)
    , m_field(field)
{
    setObjectName(QStringLiteral("passwordReveal"));
    m_reveal = field->addAction(SvgIcon::icon(QStringLiteral("visibility"), 16, QColor(0xe6e6e6)),
                                QLineEdit::TrailingPosition);
    m_reveal->setObjectName(QStringLiteral("revealPassword"));
    m_reveal->setToolTip(i18n(QStringLiteral("显示密码")));
    m_copy = field->addAction(SvgIcon::icon(QStringLiteral("content_copy"), 16, QColor(0xe6e6e6)),
                              QLineEdit::TrailingPosition);
    m_copy->setObjectName(QStringLiteral("copyPassword"));
    m_copy->setToolTip(i18n(QStringLiteral("复制密码")));
    connect(m_reveal, &QAction::triggered, this,
            [this] { startOwned(this, toggle(), QStringLiteral("reveal password")); });
    connect(m_copy, &QAction::triggered, this,
            [this] { startOwned(this, copy(), QStringLiteral("copy password")); });
    // A shown password goes back to dots when the form loads another host
    // (or clears the field), not while the user types in it.
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Text set by the program usually arrives while the field has no focus; typing happens
        // with it.
        if (m_field && (text.isEmpty() || !m_field->hasFocus()))
            m_field->setEchoMode(QLineEdit::Password);
    });
}

QCoro::Task<bool> PasswordReveal::allowed()
{
    const QString folder = BuildSettings::dataDir();
    if (!MasterPasswordCheck::isSet(folder))
        co_return true;
    // A second request while the question is open is refused, so two dialogs never stand on top of
    // each other.
    if (m_asking)
        co_return false;
    QPointer<PasswordReveal> self(this);
    m_asking = true;
    const bool confirmed =
        co_await MasterPasswordCheck::confirm(m_field ? m_field->window() : nullptr, folder);
    // m_asking is a member, so it can be reset only if this object outlived the wait.
    if (self)
        m_asking = false;
    co_return confirmed &&self &&m_field;
}

QCoro::Task<> PasswordReveal::toggle()
{
    if (!m_field)
        co_return;
    // Hiding the text again needs no master password.
    if (m_field->echoMode() != QLineEdit::Password) {
        m_field->setEchoMode(QLineEdit::Password);
        co_return;
    }
    QPointer<PasswordReveal> self(this);
    const bool ok = co_await allowed();
    // self is tested first, because m_field can be read only while this object exists.
    if (!self || !ok || !m_field)
        co_return;
    m_field->setEchoMode(QLineEdit::Normal);
}

QCoro::Task<> PasswordReveal::copy()
{
    if (!m_field || m_field->text().isEmpty())
        co_return;
    QPointer<PasswordReveal> self(this);
    const bool ok = co_await allowed();
    if (!self || !ok || !m_field)
        co_return;
    // The text is read after the wait, so what is copied is what the field holds now.
    QGuiApplication::clipboard()->setText(m_field->text());
    Notices::showToastSuccess(i18n(QStringLiteral("已复制密码")), QString());
}
