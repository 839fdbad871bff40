#pragma once

#include <QPointer>
#include <QWidget>

class PortForwardModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SessionForwards;

// The side panel's page of a session's tunnels: a table of its port
// forwards and their states, the chosen one in full below it (connections,
// bytes each way, its error), starting and stopping it, adding one for this
// session only, and a line each for agent and X11 forwarding. The panel is
// narrow, so the table shows only what each forward is and its state.
class ForwardsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ForwardsPanel(SessionForwards *forwards, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    PortForwardModel *model() const { return m_model; }
    QPushButton *toggleButton() const { return m_toggle; }
    QPushButton *removeButton() const { return m_remove; }
    QLineEdit *newForwardField() const { return m_newForward; }
    QPushButton *addButton() const { return m_add; }
    QLabel *messageLabel() const { return m_message; }
    // The chosen forward in full: state or error, connections, bytes each way.
    QLabel *detailsLabel() const { return m_details; }

private:
    int currentRow() const;
    void updateButtons();
    void updateDetails();
    void updateStatus();
    void toggleCurrent();
    void removeCurrent();
    void addForward();

    QPointer<SessionForwards> m_forwards;
    PortForwardModel *m_model;
    QTableView *m_table;
    QLabel *m_details;
    QPushButton *m_toggle;
    QPushButton *m_remove;
    QLineEdit *m_newForward;
    QPushButton *m_add;
    QLabel *m_message;
    QLabel *m_agent;
    QLabel *m_x11;
};
