#include "session/port_forward_model.h"

#include "core/translator.h"
#include "session/session_forwards.h"
#include "ssh/port_forward.h"

PortForwardModel::PortForwardModel(SessionForwards *forwards, QObject *parent)
    : QAbstractTableModel(parent)
    , m_forwards(forwards)
{
    m_counts.setInterval(500);
    connect(&m_counts, &QTimer::timeout, this, &PortForwardModel::refreshCounts);
    if (!forwards)
        return;
    m_rows = forwards->forwards();
    connect(forwards, &SessionForwards::forwardAdded, this, [this](PortForward *forward) {
        const int row = int(m_rows.size());
        beginInsertRows({}, row, row);
        m_rows.append(forward);
        endInsertRows();
        updateTimer();
    });
    connect(forwards, &SessionForwards::forwardAboutToBeRemoved, this,
            [this](PortForward *forward) {
                const int row = int(m_rows.indexOf(forward));
                if (row < 0)
                    return;
                beginRemoveRows({}, row, row);
                m_rows.removeAt(row);
                endRemoveRows();
                updateTimer();
            });
    connect(forwards, &SessionForwards::forwardChanged, this, [this](PortForward *forward) {
        const int row = int(m_rows.indexOf(forward));
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        updateTimer();
    });
    updateTimer();
}

int PortForwardModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PortForwardModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

PortForward *PortForwardModel::forwardAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr;
}

QString PortForwardModel::byteText(quint64 bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0
               ? QStringLiteral("%1 B").arg(bytes)
               : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString PortForwardModel::stateText(const PortForward &forward)
{
    switch (forward.state()) {
    case PortForward::State::Stopped:
        return forward.error().isEmpty() ? i18n(QStringLiteral("已停止"))
                                         : i18n(QStringLiteral("已停止：%1")).arg(forward.error());
    case PortForward::State::Starting:
        return i18n(QStringLiteral("启动中"));
    case PortForward::State::Listening: {
        const QString where = forward.rule().kind == PortForwardRule::Kind::Remote
                                  ? i18n(QStringLiteral("服务器端口 %1"))
                                  : i18n(QStringLiteral("端口 %1"));
        QString text = i18n(QStringLiteral("监听中（%1）")).arg(where.arg(forward.listenPort()));
        if (!forward.error().isEmpty())
            text += QStringLiteral(" — ") + forward.error();
        return text;
    }
    case PortForward::State::Failed:
        return i18n(QStringLiteral("失败：%1")).arg(forward.error());
    }
    return QString();
}

QVariant PortForwardModel::data(const QModelIndex &index, int role) const
{
    const PortForward *forward = index.isValid() ? forwardAt(index.row()) : nullptr;
    if (!forward)
        return {};
    switch (role) {
    case ForwardRole:
        return QVariant::fromValue(const_cast<PortForward *>(forward));
    case RunningRole:
        return forward->state() == PortForward::State::Listening ||
               forward->state() == PortForward::State::Starting;
    case ErrorRole:
        return forward->error();
    case Qt::ToolTipRole:
        return QStringLiteral("%1\n%2").arg(forward->rule().optionText(), stateText(*forward));
    case Qt::DisplayRole:
        switch (index.column()) {
        case ForwardColumn:
            return forward->rule().optionText();
        case StateColumn:
            return stateText(*forward);
        case ConnectionsColumn:
            return QStringLiteral("%1/%2")
                .arg(forward->connectionCount())
                .arg(forward->totalConnections());
        case SentColumn:
            return byteText(forward->bytesSent());
        case ReceivedColumn:
            return byteText(forward->bytesReceived());
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant PortForwardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ForwardColumn:
        return i18n(QStringLiteral("转发"));
    case StateColumn:
        return i18n(QStringLiteral("状态"));
    case ConnectionsColumn:
        return i18n(QStringLiteral("连接"));
    case SentColumn:
        return i18n(QStringLiteral("发送"));
    case ReceivedColumn:
        return i18n(QStringLiteral("接收"));
    }
    return {};
}

void PortForwardModel::refreshCounts()
{
    if (m_rows.isEmpty())
        return;
    emit dataChanged(index(0, ConnectionsColumn), index(int(m_rows.size()) - 1, ReceivedColumn),
                     {Qt::DisplayRole});
    updateTimer();
}

void PortForwardModel::updateTimer()
{
    const bool busy = std::any_of(m_rows.cbegin(), m_rows.cend(),
                                  [](const PortForward *f) { return f->connectionCount() > 0; });
    if (busy && !m_counts.isActive())
        m_counts.start();
    else if (!busy && m_counts.isActive()) {
        m_counts.stop();
        refreshCounts(); // the final totals
    }
}
