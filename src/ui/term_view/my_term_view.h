#pragma once

#include "ui/iterm/tab_session_view.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QWidget>

class CommandListView;
class FileExplorer;
class ItermAI;
class MonitorStrip;
class MyTerm;
class QLabel;

class QStackedWidget;
class QToolButton;
class TermTab;
class TerminalWidget;

// What the user sees of one session: the terminal, a bottom bar with the
// monitor strip and four buttons, and (for SSH sessions) a resizable side
// panel. It also follows the shell's folder from the lines confirmed with
// Enter and zooms the font with the left Control key and the wheel.
class MyTermView : public QWidget, public TabSessionView
{
    Q_OBJECT
    Q_PROPERTY(bool focusMode READ focusMode WRITE setFocusMode NOTIFY focusModeChanged)
    Q_PROPERTY(double panelWidth READ panelWidth NOTIFY panelWidthChanged)
public:
    static constexpr double initialPanelWidth = 315;
    static constexpr double minPanelWidth = 100;
    static constexpr double maxPanelWidth = 500;

    // Takes ownership of the session: it lives and dies with its view.
    MyTermView(MyTerm *term, QString title, QWidget *parent = nullptr);
    ~MyTermView() override;

    MyTerm *term() const { return m_term; }
    QString title() const { return m_title; }
    TerminalWidget *terminalWidget() const { return m_terminal; }
    FileExplorer *fileExplorer() const { return m_fileExplorer; }

    bool focusMode() const { return m_focusMode; }
    void setFocusMode(bool on);
    bool sidePanelShown() const;

    // The drag handle and side panel as one widget. A tab of several panes
    // shows the focused pane's in a place of its own (host); nullptr puts it
    // back beside this pane's terminal.
    QWidget *panelColumn() const { return m_panelColumn; }
    void setPanelHost(QWidget *host);

    double panelWidth() const { return m_panelWidth; }
    // One horizontal drag update of the handle; a bound is applied at the
    // update after the one that crossed it.
    void dragPanel(double dx);

    bool ctrlDown() const { return m_ctrlDown; }

    // Directory tracking.
    void processCommand(const QString &line);
    QCoro::Task<> updateCurrentDirectory(QString target);

    // Bottom-bar actions.
    void copySelection();
    void pasteClipboard();
    void reconnect();

    // Shown while the session is logged (its tooltip names the file).
    QLabel *logMarker() const { return m_logMarker; }
    // The menu's log entry: starts a log of this pane, or ends the one
    // that runs.
    void toggleLog();

    // Shown while a ZMODEM transfer holds the terminal; ends it.
    QToolButton *zmodemCancelButton() const { return m_zmodemCancel; }

    // The right-click menu last shown (for tests), or nullptr.
    QMenu *contextMenu() const { return m_menu; }
    // The menu's "AI": text goes to the AI with "type" 2 and its answer into
    // the session's transcript; the side panel turns to the AI page.
    void askAiAbout(const QString &text);
    ItermAI *aiPage() const { return m_ai; }

    void focusTerminal() override;
    void stopMonitor() override;
    TermInfo *termInfo() const override;
    void sendCommand(const QString &text) override;

    // The commands of the side panel and the window that sends one.
    CommandListView *commandList() const { return m_commandList; }
    // Opens the command window for the command at row of the stored list.
    void openCommandWindow(int row);

signals:
    void focusModeChanged(bool on);
    void panelWidthChanged(double width);
    // The tracked folder changed; the file browser reloads there.
    void currentDirectoryChanged(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildBottomBar();
    QWidget *buildSidePanel();
    void updatePanelVisibility();
    void onKey(QKeyEvent *event);
    void onWheel(QWheelEvent *event);
    void showContextMenu(const QPoint &globalPos);
    void onClipboardWriteRequested(const QString &text);
    void updateLogMarker();

    MyTerm *m_term;
    QString m_title;
    TerminalWidget *m_terminal = nullptr;
    QWidget *m_dragHandle = nullptr;
    QWidget *m_panelColumn = nullptr;
    QWidget *m_sidePanel = nullptr;
    TermTab *m_termTab = nullptr;
    FileExplorer *m_fileExplorer = nullptr;
    CommandListView *m_commandList = nullptr;
    ItermAI *m_ai = nullptr;
    QStackedWidget *m_panelContent = nullptr;
    QLabel *m_transferLine = nullptr;
    QLabel *m_logMarker = nullptr;
    QToolButton *m_zmodemCancel = nullptr;
    MonitorStrip *m_monitorStrip = nullptr;
    QPointer<QMenu> m_menu;
    double m_panelWidth = initialPanelWidth;
    bool m_focusMode = false;
    bool m_ctrlDown = false;
    // Whether programs in this session may write the clipboard (OSC 52):
    // asked once, on the first request; until then nothing is written.
    enum class ClipboardWrites
    {
        NotAsked,
        Asking,
        Allowed,
        Refused
    };
    ClipboardWrites m_clipboardWrites = ClipboardWrites::NotAsked;
    QString m_pendingClipboard;
};
