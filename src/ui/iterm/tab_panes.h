#pragma once

#include "core/ssh_account.h"
#include "ui/term_view/my_term_view.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>

class BroadcastFrame;
class HostStorage;
class ItermState;
class QHBoxLayout;
class QMenu;
class QSplitter;
class TerminalModel;

// One terminal tab: its panes, each a session with its own view, laid out in
// nested splitters. The tab's entry in ItermState names the focused pane, so
// the tab title, the side panel and everything that asks a tab for "its"
// session follow the focus. With more than one pane the side panel of the
// focused pane stands at the right edge of the tab, the others' are hidden.
//
// Typing can be repeated into other panes: into every pane of this tab
// (broadcast) or of every tab (ItermState::broadcastAll), never into a pane
// left out. Each receiving pane gets the input encoded by its own terminal's
// modes, and wears a coloured frame while it receives.
class TabPanes : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool broadcast READ broadcast WRITE setBroadcast NOTIFY broadcastChanged)
    Q_PROPERTY(bool zoomed READ zoomed WRITE setZoomed NOTIFY zoomedChanged)
public:
    enum class Direction
    {
        Left,
        Right,
        Up,
        Down
    };

    // Takes the first pane; tabs is where the tab is listed.
    TabPanes(MyTermView *first, ItermState *tabs, QWidget *parent = nullptr);
    ~TabPanes() override;

    // The tab that holds a pane (or any widget inside one), or nullptr.
    static TabPanes *of(const QWidget *widget);

    // The panes in layout order (left to right, top to bottom).
    QList<MyTermView *> panes() const;
    MyTermView *focusedPane() const { return m_focused; }
    // Makes pane the tab's own (what its title, side panel and commands
    // follow); the keyboard focus is the caller's.
    void setFocusedPane(MyTermView *pane);
    // The tab's title in ItermState ("" before it is listed).
    QString tabTitle() const;

    // Opens a new session beside `at` (the focused pane when nullptr), to
    // its right (Qt::Horizontal) or under it (Qt::Vertical): to the same
    // host, or a local shell for a local pane or when asked. It starts in
    // the folder `at` works in and takes the focus. nullptr when no session
    // could start.
    MyTermView *split(Qt::Orientation orientation, MyTermView *at = nullptr, bool local = false);
    // Places a pane made elsewhere beside `at`, as split() does.
    void insertPane(MyTermView *pane, Qt::Orientation orientation, MyTermView *at);
    // Ends a pane's session (the focused one when nullptr); the last pane
    // closes the tab.
    void closePane(MyTermView *pane = nullptr);
    // Gives the focus to the nearest pane on that side; false when none.
    bool moveFocus(Direction direction);

    // The focused pane alone fills the tab; the layout comes back as it was.
    bool zoomed() const { return m_zoomed; }
    void setZoomed(bool on);

    bool broadcast() const { return m_broadcast; }
    void setBroadcast(bool on);
    bool isExcluded(const MyTermView *pane) const { return m_excluded.contains(pane); }
    void setExcluded(MyTermView *pane, bool out);
    // Whether typing is repeated into this pane now (its frame is shown).
    bool receivesBroadcast(const MyTermView *pane) const;

    // The pane entries of the terminal's right-click menu.
    void addPaneActions(QMenu *menu, MyTermView *pane);

    // The layout as JSON: a leaf is what `leaf` makes of a pane, a split is
    // {"split": "right"|"down", "sizes": [...], "panes": [...]}.
    QJsonObject layout(const std::function<QJsonObject(const MyTermView *)> &leaf) const;
    // Builds a stored layout around the only pane, which stands for its first
    // leaf; `make` opens the others (nullptr: that leaf is left out).
    void restoreLayout(const QJsonObject &layout,
                       const std::function<MyTermView *(const QJsonObject &)> &make);

    // A pane for a session to account (nullptr or port 0: a local shell)
    // that starts in folder; nullptr (and a toast) when it cannot start.
    static MyTermView *makePane(const SSHAccountPtr &account, const QString &folder,
                                HostStorage *storage);

signals:
    void panesChanged();
    void focusedPaneChanged(MyTermView *pane);
    void broadcastChanged(bool on);
    void zoomedChanged(bool on);
    void exclusionChanged();

private:
    void adopt(MyTermView *pane);
    void setRoot(QWidget *root);
    QSplitter *newSplitter(Qt::Orientation orientation);
    QList<QSplitter *> splitters() const;
    QWidget *build(const QJsonObject &node,
                   const std::function<MyTermView *(const QJsonObject &)> &make, MyTermView *first,
                   bool &firstUsed);
    void updatePanels();
    void updateMarkers();
    QList<MyTermView *> broadcastTargets(MyTermView *from) const;
    void echo(MyTermView *from, const std::function<void(MyTermView *)> &input);

    QPointer<ItermState> m_tabs;
    QWidget *m_area;
    QHBoxLayout *m_areaLayout;
    QWidget *m_panelSlot;
    QPointer<QWidget> m_root;
    QPointer<MyTermView> m_focused;
    QSet<const MyTermView *> m_excluded;
    QHash<QSplitter *, QList<int>> m_sizesBeforeZoom;
    bool m_broadcast = false;
    bool m_zoomed = false;
};
