#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class InterfaceButton;
class PanelInfo;
class QLabel;
class TermInfo;

// The network popup's content, 750 × 300: the byte counters and rates of the
// sampled interface, and the choice of the interface the monitor samples.
// The chosen index is the popup's own, read from the session when it opens;
// choosing another tells the session and moves the button at once.
class NetPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int popupWidth = 750;
    static constexpr int popupHeight = 300;

    explicit NetPopup(TermInfo *info, QWidget *parent = nullptr);

    int selectedIndex() const { return m_index; }
    PanelInfo *trafficRow() const { return m_trafficRow; }
    PanelInfo *interfaceRow() const { return m_interfaceRow; }
    QList<InterfaceButton *> interfaceButtons() const { return m_buttons; }
    QList<QLabel *> interfaceNames() const { return m_names; }

private:
    void refresh();
    void showInterfaces(const QStringList &names);
    void choose(int index);

    QPointer<TermInfo> m_info;
    int m_index = 0;
    PanelInfo *m_trafficRow;
    PanelInfo *m_interfaceRow;
    QWidget *m_choice;
    QStringList m_shownNames;
    QList<InterfaceButton *> m_buttons;
    QList<QLabel *> m_names;
};
