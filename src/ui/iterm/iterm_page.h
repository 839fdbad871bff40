#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

class FlowLayout;
class ItermLogic;
class TabPanes;
class TermsTitle;
class QPushButton;
class QStackedLayout;

// The terminal page. While no tab is open it shows the empty state (an
// animation above a "连接" button that leads to the hosts page); otherwise the
// view of the current tab.
class ItermPage : public QWidget
{
    Q_OBJECT
public:
    explicit ItermPage(QWidget *parent = nullptr);
    ~ItermPage() override;

    bool showsEmptyState() const;
    QPushButton *connectButton() const { return m_connect; }
    // The tabs of the strip, in order.
    QList<TermsTitle *> tabs() const { return m_tabs; }

private:
    void refresh();
    void rebuildTabs();
    void highlightCurrent();
    void retranslate();
    void addTabKeys();
    // The panes of the tab shown, or nullptr.
    TabPanes *currentPanes() const;
    void dropTab(const QString &title, const QPoint &globalPos);
    // Marks a tab whose terminal changes while another tab is shown.
    void watchOutput();

    ItermLogic *m_logic;
    QWidget *m_emptyState;
    QPushButton *m_connect;
    QWidget *m_strip;
    FlowLayout *m_stripLayout;
    QList<TermsTitle *> m_tabs;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_shownView;
    QSet<QObject *> m_watched;
    QHash<QObject *, QElapsedTimer> m_resizedAt;
};
