/*
 * Lists a session's port forwards and lets the user start, stop, remove and add them. The table
 * shows a PortForwardModel, and the details and buttons follow its selected row through currentRow
 * and forwardAt. Actions go to SessionForwards, and the model's signals then refresh the panel, so
 * the slots hardly touch the widgets themselves. Agent and X11 status arrive separately through
 * statusChanged. Slots check m_forwards before using it, since the panel may have no forwards
 * object.
 */
#include "ui/term_view/forwards_panel.h"

#include "core/port_forward_rule.h"
#include "core/translator.h"
#include "session/port_forward_model.h"
#include "session/session_forwards.h"
#include "ssh/port_forward.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The rule for forwardsMessage is more specific than the one for QLabel, so the message keeps its
// orange whatever their order. It depends on the object name set in the constructor.
const char *const panelStyle =
    "QTableView { background: transparent; color: #d0d4da; border: none;"
    "  gridline-color: #2c3138; selection-background-color: #2c3e57; }"
    "QHeaderView::section { background: transparent; color: #8A8F98; border: none;"
    "  padding: 2px 4px; }"
    "QLabel { color: #9E9E9E; }"
    "QLabel#forwardsMessage { color: #f0a33a; }"
    "QLineEdit { background: #1d2126; color: #e6e6e6; border: 1px solid #2c3138;"
    "  border-radius: 6px; padding: 2px 6px; }"
    "QPushButton { background: #2a2f36; color: #e6e6e6; border: none; border-radius: 6px;"
    "  padding: 4px 10px; }"
    "QPushButton:hover { background: #353b44; }"
    "QPushButton:disabled { color: #5d636b; }";

} // namespace

ForwardsPanel::ForwardsPanel(SessionForwards *forwards, QWidget *parent)
    : QWidget(parent)
    , m_forwards(forwards)
    , m_model(new PortForwardModel(forwards, this))
    , m_table(new QTableView(this))
    , m_details(new QLabel(this))
    , m_toggle(new QPushButton(this))
    , m_remove(new QPushButton(i18n(QStringLiteral("删除")), this))
    , m_newForward(new QLineEdit(this))
    , m_add(new QPushButton(i18n(QStringLiteral("添加")), this))
    , m_message(new QLabel(this))
    , m_agent(new QLabel(this))
    , m_x11(new QLabel(this))
{
    setObjectName(QStringLiteral("forwardsPanel"));
    setStyleSheet(QString::fromLatin1(panelStyle));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 8, 8);
    column->setSpacing(6);

    m_table->setObjectName(QStringLiteral("forwardsTable"));
    // Must come before the header and selection set-up below: setModel provides the columns and
    // replaces the selection model, so connections made to an earlier one would no longer hear of
    // selections.
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Overrides the mode just set for the whole header, so it has to come second. The state column
    // takes the remaining width and long text in it is elided.
    m_table->horizontalHeader()->setSectionResizeMode(PortForwardModel::StateColumn,
                                                      QHeaderView::Stretch);
    // The details label under the table gives the connection and byte figures for the selected
    // forward instead.
    for (int c : {PortForwardModel::ConnectionsColumn, PortForwardModel::SentColumn,
                  PortForwardModel::ReceivedColumn})
        m_table->setColumnHidden(c, true);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_table, 1);
    m_details->setObjectName(QStringLiteral("forwardsDetails"));
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_details);

    auto *buttons = new QHBoxLayout;
    m_toggle->setObjectName(QStringLiteral("forwardsToggle"));
    m_remove->setObjectName(QStringLiteral("forwardsRemove"));
    for (QPushButton *button : {m_toggle, m_remove}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto *adding = new QHBoxLayout;
    m_newForward->setObjectName(QStringLiteral("forwardsNew"));
    m_newForward->setPlaceholderText(QStringLiteral("L 8080:127.0.0.1:80"));
    m_add->setObjectName(QStringLiteral("forwardsAdd"));
    m_add->setCursor(Qt::PointingHandCursor);
    adding->addWidget(m_newForward, 1);
    adding->addWidget(m_add);
    column->addLayout(adding);

    m_message->setObjectName(QStringLiteral("forwardsMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    column->addWidget(m_message);
    m_agent->setObjectName(QStringLiteral("forwardsAgent"));
    m_x11->setObjectName(QStringLiteral("forwardsX11"));
    for (QLabel *label : {m_agent, m_x11}) {
        label->setWordWrap(true);
        column->addWidget(label);
    }

    // The selected forward can change while the selection stays the same, so the buttons and the
    // details listen to the model's dataChanged and rowsRemoved as well as to the selection.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ForwardsPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &ForwardsPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ForwardsPanel::updateButtons);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ForwardsPanel::updateDetails);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &ForwardsPanel::updateDetails);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ForwardsPanel::updateDetails);
    connect(m_toggle, &QPushButton::clicked, this, &ForwardsPanel::toggleCurrent);
    connect(m_remove, &QPushButton::clicked, this, &ForwardsPanel::removeCurrent);
    connect(m_add, &QPushButton::clicked, this, &ForwardsPanel::addForward);
    connect(m_newForward, &QLineEdit::returnPressed, this, &ForwardsPanel::addForward);
    if (forwards)
        connect(forwards, &SessionForwards::statusChanged, this, &ForwardsPanel::updateStatus);
    if (m_model->rowCount() > 0)
        m_table->selectRow(0);
    // An empty table emits no selection signal, so the first state is set explicitly. The toggle
    // button was created without a text and gets it here.
    updateButtons();
    updateDetails();
    updateStatus();
}

void ForwardsPanel::updateDetails()
{
    // With nothing selected currentRow is -1, and this relies on forwardAt answering null for it;
    // the label is then hidden.
    const PortForward *forward = m_model->forwardAt(currentRow());
    m_details->setVisible(forward);
    if (!forward)
        return;
    // Each arg call fills the lowest place markers still open, so the calls must keep this order.
    // With 2 connections open out of 7 so far, %3 becomes 2 and %4 becomes 7.
    m_details->setText(i18n(QStringLiteral("%1\n%2\n连接：%3 个进行中，共 %4 个\n发送 %5，接收 %6"))
                           .arg(forward->rule().optionText(), PortForwardModel::stateText(*forward))
                           .arg(forward->connectionCount())
                           .arg(forward->totalConnections())
                           .arg(PortForwardModel::byteText(forward->bytesSent()),
                                PortForwardModel::byteText(forward->bytesReceived())));
}

int ForwardsPanel::currentRow() const
{
    // Reads the selection, not the table's current index, which can remain on a row that is no
    // longer selected.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ForwardsPanel::updateButtons()
{
    const PortForward *forward = m_model->forwardAt(currentRow());
    // A forward that is still starting counts as running, so it can be stopped before it listens.
    // toggleCurrent makes the same test; the two must agree, or the button would do the opposite
    // of its text.
    const bool running = forward && (forward->state() == PortForward::State::Listening ||
                                     forward->state() == PortForward::State::Starting);
    m_toggle->setText(running ? i18n(QStringLiteral("停止")) : i18n(QStringLiteral("启动")));
    // Stopping needs no connection, starting does: a listening forward keeps the button enabled
    // without one, while a stopped forward disables it.
    m_toggle->setEnabled(forward && (running || (m_forwards && m_forwards->connection())));
    m_remove->setEnabled(forward);
}

void ForwardsPanel::updateStatus()
{
    const QString agent = m_forwards ? m_forwards->agentStatus() : QString();
    const QString x11 = m_forwards ? m_forwards->x11Status() : QString();
    // The text is set even when the status is empty; the label is hidden then, so the bare caption
    // is not seen.
    m_agent->setText(i18n(QStringLiteral("SSH 代理转发：%1")).arg(agent));
    m_agent->setVisible(!agent.isEmpty());
    m_x11->setText(i18n(QStringLiteral("X11 转发：%1")).arg(x11));
    m_x11->setVisible(!x11.isEmpty());
}

void ForwardsPanel::toggleCurrent()
{
    PortForward *forward = m_model->forwardAt(currentRow());
    if (!forward || !m_forwards)
        return;
    if (forward->state() == PortForward::State::Listening ||
        forward->state() == PortForward::State::Starting)
        m_forwards->stop(forward);
    else
        m_forwards->start(forward);
    // Brings the button's text up to date at once, without waiting for the model to report the new
    // state.
    updateButtons();
}

void ForwardsPanel::removeCurrent()
{
    if (PortForward *forward = m_model->forwardAt(currentRow()); forward && m_forwards)
        m_forwards->remove(forward);
}

void ForwardsPanel::addForward()
{
    if (!m_forwards)
        return;
    QString error;
    const auto rule = PortForwardRule::parse(m_newForward->text(), &error);
    if (!rule) {
        // The typed text stays in the field, so the user can correct it and try again.
        m_message->setText(error);
        m_message->show();
        return;
    }
    // Also hides the error of an earlier attempt when the new rule binds only particular
    // addresses; the text set next is then not seen.
    m_message->setVisible(rule->bindsAllAddresses());
    m_message->setText(i18n(QStringLiteral("%1 监听所有地址：网络上的其他人也能使用这个转发"))
                           .arg(rule->optionText()));
    m_forwards->add(*rule);
    m_newForward->clear();
    // Selects the new forward, which relies on the model having appended its row during add: with
    // three forwards before, rowCount is now 4 and row 3 is selected.
    m_table->selectRow(m_model->rowCount() - 1);
}
