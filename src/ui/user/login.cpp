/*
 * Builds the login page as one centred column and wires its signals to a LoginState, which does
 * the actual work. The two fields are constructed on the state's text controllers, so the page
 * passes no text along when a login is triggered. The button and Enter in the password field both
 * call the state's login, and the link calls registerAccount. The texts of fields, button and link
 * are set in retranslate, at construction and again on a locale change.
 */
#include "ui/user/login.h"

#include "core/build_settings.h"
#include "core/translator.h"
#include "ui/common/bound_line_edit.h"
#include "ui/common/link_text.h"
#include "ui/user/login_state.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// m_state is declared before the fields in the class and so is built first; the fields'
// initialisers already call it. The page is also its parent, through which the account switch
// question finds its window.
Login::Login(QWidget *parent)
    : QWidget(parent)
    , m_state(new LoginState(this))
    , m_userName(new BoundLineEdit(m_state->userName(), this))
    , m_password(new BoundLineEdit(m_state->password(), this))
    , m_loginButton(new QPushButton(this))
    , m_register(new LinkText(QString(), QString(), this))
{
    setObjectName(QStringLiteral("loginPage"));

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("loginLogo"));
    logo->setFixedSize(70, 70);
    // Scales the picture to the 70 by 70 label whatever its own size.
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(QStringLiteral(":/static/img/logo_tran.png")));

    // The product's greeting stays as it stands in every language.
    auto *title = new QLabel(i18n(QStringLiteral("欢迎使用Kestrun")), this);
    title->setObjectName(QStringLiteral("loginTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white;"));

    m_userName->setObjectName(QStringLiteral("loginUserName"));
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    // U+2022 "•", whatever the style would pick.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    for (QWidget *field : {static_cast<QWidget *>(m_userName), static_cast<QWidget *>(m_password),
                           static_cast<QWidget *>(m_loginButton)})
        field->setFixedSize(330, 40);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_register->setObjectName(QStringLiteral("loginRegister"));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // Together with the stretch at the end this shares out the spare height, which keeps the
    // column in the vertical middle.
    layout->addStretch();
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_userName, 0, Qt::AlignHCenter);
    layout->addWidget(m_password, 0, Qt::AlignHCenter);
    layout->addWidget(m_loginButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_register, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(m_loginButton, &QPushButton::clicked, m_state, &LoginState::login);
    // The form is in the program: a self-hosted server has no web page for
    // it.
    disconnect(m_register, &QPushButton::clicked, m_register, nullptr);
    // The disconnect above names m_register as receiver, so it drops only the link's connections
    // to itself.
    connect(m_register, &QPushButton::clicked, m_state, &LoginState::registerAccount);
    // Enter in the password field logs in, as the button does; in the user
    // name it moves on to the password.
    connect(m_password, &QLineEdit::returnPressed, m_state, &LoginState::login);
    connect(m_userName, &QLineEdit::returnPressed, m_password,
            [this] { m_password->setFocus(Qt::TabFocusReason); });
    connect(&Translator::instance(), &Translator::localeChanged, this, &Login::retranslate);
    // The button and the link are created without text, so this first call has to fill them.
    retranslate();
}

void Login::retranslate()
{
    m_userName->setPlaceholderText(i18n(QStringLiteral("用户名/邮箱")));
    m_password->setPlaceholderText(i18n(QStringLiteral("密码")));
    m_loginButton->setText(i18n(QStringLiteral("登录")));
    m_register->setText(i18n(QStringLiteral("没有账号? 去注册")));
}
