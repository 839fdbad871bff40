/*
 * Shows a session's traffic counters and rates above a row of selectable network interfaces. The
 * constructor takes the selected index from the session, and refresh then reads the figures and
 * interface names again whenever the session reports a change or the locale switches. A click goes
 * through choose, which updates the popup's own index first and then tells the session. The index
 * refers to a position in the list of names last shown.
 */
#include "ui/term_view/net_popup.h"

#include "core/translator.h"
#include "session/term_info.h"
#include "ui/common/flow_layout.h"
#include "ui/hosts/panel_info.h"
#include "ui/term_view/interface_button.h"
#include "ui/term_view/monitor_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

NetPopup::NetPopup(TermInfo *info, QWidget *parent)
    : QWidget(parent)
    , m_info(info)
    , m_trafficRow(new PanelInfo({}, this))
    , m_interfaceRow(new PanelInfo({}, this))
    , m_choice(new QWidget(this))
{
    setObjectName(QStringLiteral("netPopup"));
    setFixedSize(popupWidth, popupHeight);
    m_trafficRow->setObjectName(QStringLiteral("trafficRow"));
    m_interfaceRow->setObjectName(QStringLiteral("interfaceRow"));
    m_choice->setObjectName(QStringLiteral("interfaceChoice"));
    // Many interfaces (bridges, containers) wrap onto further lines.
    new FlowLayout(0, 0, m_choice);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(m_trafficRow);
    column->addWidget(m_interfaceRow);
    column->addWidget(m_choice);

    if (info) {
        if (const auto eth = info->eth())
            m_index = eth->selected;
        connect(info, &TermInfo::changed, this, &NetPopup::refresh);
        // The popup ends with its session, but deleteLater waits for the event loop. A refresh in
        // between finds the QPointer null and shows dashes.
        connect(info, &QObject::destroyed, this, &QObject::deleteLater);
    }
    connect(&Translator::instance(), &Translator::localeChanged, this, &NetPopup::refresh);
    // Runs after m_index is set, so the first buttons are built with the session's choice already
    // checked.
    refresh();
}

void NetPopup::refresh()
{
    const std::optional<NetTraffic> net = m_info ? m_info->net() : std::nullopt;
    // Takes a pointer to member so that one lambda serves both counters; without a sample it gives
    // "-" instead of a number.
    const auto bytes = [&](qint64 NetTraffic::*field) {
        return net ? MonitorFormat::formatBytes((*net).*field) : QStringLiteral("-");
    };
    m_trafficRow->setCells({
        {QStringLiteral("Net"), i18n(QStringLiteral("网络"))},
        {bytes(&NetTraffic::initialReceived), i18n(QStringLiteral("累计流入"))},
        {bytes(&NetTraffic::initialTransmitted), i18n(QStringLiteral("累计流出"))},
        {MonitorFormat::rateText(net, &NetTraffic::receivedRate), i18n(QStringLiteral("当前流入"))},
        {MonitorFormat::rateText(net, &NetTraffic::transmittedRate),
         i18n(QStringLiteral("当前流出"))},
    });
    m_interfaceRow->setCells({{QStringLiteral("NewWork"), i18n(QStringLiteral("当前网卡"))}});
    const std::optional<NetInterfaces> eth = m_info ? m_info->eth() : std::nullopt;
    showInterfaces(eth ? eth->names : QStringList());
}

// Rebuilds the entries only when the names or their order differ from those last shown, and sets
// the check marks on every call. With m_index 1 and names eth0, eth1, the second button is
// checked; an index past the end checks none.
void NetPopup::showInterfaces(const QStringList &names)
{
    // Rebuilding on every cycle would take the focus and the pointer's hover
    // away from the buttons every two seconds.
    if (names != m_shownNames) {
        m_shownNames = names;
        // Deleting the entry widget also deletes its button and label and takes it out of the flow
        // layout. Both lists then hold dangling pointers, so they are cleared before they are
        // filled again.
        for (InterfaceButton *button : std::as_const(m_buttons))
            delete button->parentWidget();
        m_buttons.clear();
        m_names.clear();
        for (int i = 0; i < names.size(); ++i) {
            auto *entry = new QWidget(m_choice);
            entry->setObjectName(QStringLiteral("interfaceEntry"));
            auto *row = new QHBoxLayout(entry);
            row->setContentsMargins(10, 10, 10, 10);
            row->setSpacing(10);
            auto *button = new InterfaceButton(entry);
            button->setObjectName(QStringLiteral("interfaceButton"));
            button->setAccessibleName(names[i]);
            auto *name = new QLabel(names[i], entry);
            name->setObjectName(QStringLiteral("interfaceName"));
            name->setTextFormat(Qt::PlainText);
            name->setStyleSheet(QStringLiteral("color: white;"));
            row->addWidget(button);
            row->addWidget(name);
            m_choice->layout()->addWidget(entry);
            // i is captured by value and stays correct because a changed list replaces every
            // button.
            connect(button, &QAbstractButton::clicked, this, [this, i] { choose(i); });
            m_buttons.append(button);
            m_names.append(name);
        }
        m_choice->updateGeometry();
    }
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == m_index);
}

void NetPopup::choose(int index)
{
    // Set before the session is told, so a refresh triggered by selectInterface already checks the
    // new button.
    m_index = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == m_index);
    if (m_info)
        m_info->selectInterface(index);
}
