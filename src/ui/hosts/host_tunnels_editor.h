#pragma once

#include "ui/hosts/host_tunnels.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The host form's advanced tunnel settings, shown in an overlay: the port
// forwards one per line as OpenSSH spells them (checked as they are typed,
// with a warning for any that binds every address), agent forwarding with
// its risk in one line, and X11 forwarding. Apply hands the settings over
// only when every line is a forward.
class HostTunnelsEditor : public QWidget
{
    Q_OBJECT

public:
    explicit HostTunnelsEditor(const HostTunnels &tunnels, QWidget *parent = nullptr);

    HostTunnels tunnels() const;
    QPlainTextEdit *forwardsField() const { return m_forwards; }
    QCheckBox *agentBox() const { return m_agent; }
    QCheckBox *x11Box() const { return m_x11; }
    QLabel *problemsLabel() const { return m_problems; }
    QPushButton *applyButton() const { return m_apply; }

signals:
    void applied(const HostTunnels &tunnels);

private:
    void check();

    QPlainTextEdit *m_forwards;
    QLabel *m_problems;
    QCheckBox *m_agent;
    QLabel *m_agentWarning;
    QCheckBox *m_x11;
    QPushButton *m_apply;
};
