#pragma once

#include <QTableView>

class HostsLogic;
class HostsTableModel;
class QTimer;

// The rows of the hosts table, 50 high, columns sized by their shares of the
// width. The row under the pointer darkens; a double click opens its host;
// the edit icon loads the host into the form and the delete icon asks before
// the host is deleted. From the keyboard: Up and Down move the current row,
// Enter opens its host, Delete asks to delete it and F2 edits it.
class HostsTableView : public QTableView
{
    Q_OBJECT
public:
    static constexpr int hostRowHeight = 50;

    explicit HostsTableView(HostsLogic *logic, QWidget *parent = nullptr);

    // Width shares of the columns, in column order.
    static QList<int> columnShares();

    HostsTableModel *hostsModel() const { return m_model; }
    int hoveredRow() const { return m_hoveredRow; }
    // The row the keyboard works on; -1 for none.
    int currentRow() const;
    // Degrees the syncing ring has turned.
    int spinAngle() const { return m_spinAngle; }
    bool isSpinning() const;

    // Asks whether the host of a row is to be deleted and deletes it on OK.
    void confirmDelete(int row);

signals:
    // The rows' width changed (the table was resized or its scroll bar
    // came or went).
    void viewportWidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Hands the model the shown hosts, groups, ping times and sync states,
    // now and on every change.
    void feedModel();
    void applyColumnWidths();
    void setHoveredRow(int row);
    void updateSpinner();
    bool onActionIcon(const QPoint &pos) const;

    HostsLogic *m_logic;
    HostsTableModel *m_model;
    QTimer *m_spinTimer;
    int m_hoveredRow = -1;
    int m_spinAngle = 0;
};
