#include "ui/hosts/host_tunnels_editor.h"

#include "core/port_forward_rule.h"
#include "core/translator.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const editorStyle =
    "QWidget#hostTunnelsEditor { background: #16191d; border-radius: 8px; }"
    "QLabel { color: #c9d1d9; }"
    "QLabel#hostTunnelsProblems { color: #f0a33a; }"
    "QLabel#hostTunnelsAgentWarning { color: #f0a33a; }"
    "QPlainTextEdit { background: #1d2126; color: #e6e6e6; border: 1px solid #2c3138;"
    "  border-radius: 6px; font-family: monospace; }"
    "QCheckBox { color: #e6e6e6; }"
    "QPushButton { background: #1e88e5; color: #ffffff; border: none; border-radius: 6px;"
    "  padding: 6px 16px; }"
    "QPushButton:disabled { background: #2a2f36; color: #7d8590; }";

} // namespace

HostTunnelsEditor::HostTunnelsEditor(const HostTunnels &tunnels, QWidget *parent)
    : QWidget(parent)
    , m_forwards(new QPlainTextEdit(this))
    , m_problems(new QLabel(this))
    , m_agent(new QCheckBox(this))
    , m_agentWarning(new QLabel(this))
    , m_x11(new QCheckBox(this))
    , m_apply(new QPushButton(this))
{
    setObjectName(QStringLiteral("hostTunnelsEditor"));
    setStyleSheet(QString::fromLatin1(editorStyle));
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    auto *title = new QLabel(i18n(QStringLiteral("端口转发（每行一条）")), this);
    column->addWidget(title);
    auto *help = new QLabel(
        i18n(QStringLiteral("L [地址:]端口:主机:端口　R [地址:]端口:主机:端口　D [地址:]端口\n"
                            "行尾加 manual 则不随会话启动")),
        this);
    help->setObjectName(QStringLiteral("hostTunnelsHelp"));
    help->setStyleSheet(QStringLiteral("color: #7d8590;"));
    column->addWidget(help);
    m_forwards->setObjectName(QStringLiteral("hostTunnelsForwards"));
    m_forwards->setPlaceholderText(QStringLiteral("L 8080:127.0.0.1:80\nD 1080"));
    m_forwards->setPlainText(tunnels.forwards);
    column->addWidget(m_forwards, 1);
    m_problems->setObjectName(QStringLiteral("hostTunnelsProblems"));
    m_problems->setWordWrap(true);
    column->addWidget(m_problems);

    m_agent->setObjectName(QStringLiteral("hostTunnelsAgent"));
    m_agent->setText(i18n(QStringLiteral("转发 SSH 代理（agent）")));
    m_agent->setChecked(tunnels.agentForwarding);
    column->addWidget(m_agent);
    m_agentWarning->setObjectName(QStringLiteral("hostTunnelsAgentWarning"));
    m_agentWarning->setText(
        i18n(QStringLiteral("连接期间，服务器上的 root 用户可以使用你的代理登录其他主机")));
    m_agentWarning->setWordWrap(true);
    column->addWidget(m_agentWarning);
    m_x11->setObjectName(QStringLiteral("hostTunnelsX11"));
    m_x11->setText(i18n(QStringLiteral("转发 X11（不受信任，同 ssh -X）")));
    m_x11->setChecked(tunnels.x11Forwarding);
    column->addWidget(m_x11);

    m_apply->setObjectName(QStringLiteral("hostTunnelsApply"));
    m_apply->setText(i18n(QStringLiteral("确定")));
    m_apply->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_apply, 0, Qt::AlignRight);

    connect(m_forwards, &QPlainTextEdit::textChanged, this, &HostTunnelsEditor::check);
    connect(m_agent, &QCheckBox::toggled, this, &HostTunnelsEditor::check);
    connect(m_apply, &QPushButton::clicked, this, [this] { emit applied(this->tunnels()); });
    check();
}

HostTunnels HostTunnelsEditor::tunnels() const
{
    // Saved in the spelling the parser gives, so equal forwards compare equal.
    return HostTunnels{
        PortForwardRule::formatList(PortForwardRule::parseList(m_forwards->toPlainText())),
        m_agent->isChecked(), m_x11->isChecked()};
}

void HostTunnelsEditor::check()
{
    QStringList errors;
    const QList<PortForwardRule> forwards =
        PortForwardRule::parseList(m_forwards->toPlainText(), &errors);
    QStringList lines = errors;
    for (const PortForwardRule &rule : forwards) {
        if (rule.bindsAllAddresses())
            lines.append(i18n(QStringLiteral("%1 监听所有地址：网络上的其他人也能使用这个转发"))
                             .arg(rule.optionText()));
    }
    m_problems->setText(lines.join(u'\n'));
    m_problems->setVisible(!lines.isEmpty());
    m_agentWarning->setVisible(m_agent->isChecked());
    m_apply->setEnabled(errors.isEmpty());
}
