#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

class PortForward;
class SessionForwards;

// The forwards of one session as a table: what each forwards, its state
// (listening on which port, stopped, failed and why), its connections and
// the bytes each way. Byte counts are read again twice a second while any
// forward has a connection; everything else follows the forwards' signals.
class PortForwardModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ForwardColumn,
        StateColumn,
        ConnectionsColumn,
        SentColumn,
        ReceivedColumn,
        ColumnCount
    };
    // Data roles beyond the display: the PortForward, and whether it runs.
    enum Role
    {
        ForwardRole = Qt::UserRole + 1,
        RunningRole,
        ErrorRole,
    };

    explicit PortForwardModel(SessionForwards *forwards, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    PortForward *forwardAt(int row) const;
    // "1.5 MiB" and the like.
    static QString byteText(quint64 bytes);
    static QString stateText(const PortForward &forward);

private:
    void refreshCounts();
    void updateTimer();

    QPointer<SessionForwards> m_forwards;
    QList<PortForward *> m_rows;
    QTimer m_counts;
};
