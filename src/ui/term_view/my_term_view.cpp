#include "ui/term_view/my_term_view.h"

#include "async/start_owned.h"
#include "cloud/ai_exchange.h"
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "session/directory_tracker.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/session_log.h"
#include "session/term_info.h"
#include "ui/codes/command_list_view.h"
#include "ui/codes/command_window.h"
#include "ui/common/svg_icon.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_transfer_actions.h"
#include "ui/iterm/iterm_ai.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_panes.h"
#include "ui/term_view/forwards_panel.h"
#include "ui/term_view/monitor_strip.h"
#include "ui/term_view/term_tab.h"
#include "ui/term_view/terminal_settings_binding.h"
#include "ui/term_view/transfer_list.h"
#include "ui/term_view/transfer_progress.h"
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_palette.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Whether a Control key event comes from the right-hand key. X11 and Wayland
// name the key by its keysym (Control_R) and its key code (evdev's right
// Control plus 8); an event that carries only one of them is judged by that
// one, and one that says neither counts as left.
bool isRightControl(const QKeyEvent *event)
{
    constexpr quint32 kLeftControlKeysym = 0xffe3;
    constexpr quint32 kRightControlKeysym = 0xffe4;
    constexpr quint32 kRightControlKeyCode = 105;
    switch (event->nativeVirtualKey()) {
    case kRightControlKeysym:
        return true;
    case kLeftControlKeysym:
        return false;
    default:
        return event->nativeScanCode() == kRightControlKeyCode;
    }
}

// The strip between terminal and side panel: dragging it resizes the panel.
class PanelHandle : public QWidget
{
public:
    // The callback receives the horizontal step in pixels since the last mouse event, positive to
    // the right.
    explicit PanelHandle(std::function<void(double)> dragged, QWidget *parent)
        : QWidget(parent)
        , m_dragged(std::move(dragged))
    {
        setCursor(Qt::SizeHorCursor);
        setFixedWidth(15);
    }

protected:
    // Positions are global because each step moves the handle itself, and a position relative to
    // it would shift along. A press at x 800 and a move to 790 report -10; the next step counts
    // from 790.
    void mousePressEvent(QMouseEvent *e) override { m_lastX = e->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const double x = e->globalPosition().x();
        m_dragged(x - m_lastX);
        m_lastX = x;
    }

private:
    std::function<void(double)> m_dragged;
    double m_lastX = 0;
};

// The bar under the terminal. Its height counts a widget that is only shown
// now and then (the cancel button of a transfer) as if it were always there:
// a bar that grew for it would take a row from the terminal while the shell
// runs, and the shell would redraw over the transfer's lines.
class BottomBar : public QWidget
{
public:
    using QWidget::QWidget;

    void reserveHeightFor(QWidget *widget)
    {
        m_reserved = widget;
        updateGeometry();
    }

    QSize sizeHint() const override { return withReserve(QWidget::sizeHint()); }
    QSize minimumSizeHint() const override { return withReserve(QWidget::minimumSizeHint()); }

private:
    QSize withReserve(QSize size) const
    {
        if (!m_reserved || !layout())
            return size;
        const QMargins margins = layout()->contentsMargins();
        const int needed = margins.top() + margins.bottom() + m_reserved->sizeHint().height();
        size.setHeight(std::max(size.height(), needed));
        return size;
    }

    QPointer<QWidget> m_reserved;
};

// A task with no work in it, so that upload can hand its caller something to await even when the
// session is gone.
QCoro::Task<> nothingToDo()
{
    co_return;
}

// What the browser starts; the session does the work and reports progress
// and failures itself.
FileTransferActions transferActions(MyTerm *session)
{
    QPointer<MyTerm> term = session;
    FileTransferActions actions;
    actions.downloadFile = [term](QString remotePath, QString localName) {
        if (term)
            startOwned(term.data(), term->downFile(remotePath, localName),
                       QStringLiteral("download"));
    };
    actions.downloadFolder = [term](QString remoteFolder) {
        if (term)
            startOwned(term.data(), term->downFolder(remoteFolder),
                       QStringLiteral("folder download"));
    };
    actions.upload = [term](QString remoteDirectory) {
        return term ? term->upLoadFile(remoteDirectory) : nothingToDo();
    };
    actions.uploadFiles = [term](QString remoteDirectory, QStringList localFiles) {
        return term ? term->upLoadFiles(remoteDirectory, localFiles) : nothingToDo();
    };
    actions.uploadFolder = [term](QString localFolder, QString remoteParent) {
        return term ? term->fileTransfers()->upLoadFolder(localFolder, remoteParent)
                    : nothingToDo();
    };
    return actions;
}

// HexArgb keeps the colour's alpha, which the default form of name() would drop.
QString sidebarBackground()
{
    return QStringLiteral("background:%1;")
        .arg(AppGlobals::instance().sidebarColor().name(QColor::HexArgb));
}

} // namespace

MyTermView::MyTermView(MyTerm *term, QString title, QWidget *parent)
    : QWidget(parent)
    , m_term(term)
    , m_title(std::move(title))
{
    setObjectName(QStringLiteral("myTermView"));
    m_term->setParent(this);

    m_terminal = new TerminalWidget(m_term->terminal(), this);
    m_terminal->setObjectName(QStringLiteral("terminal"));
    m_terminal->setTerminalStyle(AppGlobals::instance().terminalStyle());
    m_terminal->setTerminalPalette(TerminalAppearance::instance().palette());
    m_terminal->setPadding(QMargins(8, 15, 30, 30));
    m_terminal->setKeyEventHook([this](QKeyEvent *e) { onKey(e); });
    m_terminal->setWheelEventHook([this](QWheelEvent *e) { onWheel(e); });
    TerminalSettingsBinding::attach(m_terminal, m_term->account(), findController<HostStorage>());
    // Esc stops an automatic reconnect before the terminal sees it.
    m_terminal->installEventFilter(this);
    // A Control released while another window had the focus is never seen:
    // forget it, or a later plain wheel would zoom every terminal.
    connect(m_terminal, &TerminalWidget::focusLost, this, [this] { m_ctrlDown = false; });
    connect(m_terminal, &TerminalWidget::secondaryClicked, this,
            [this](const QPoint &, const QPoint &globalPos) { showContextMenu(globalPos); });
    connect(&AppGlobals::instance(), &AppGlobals::terminalStyleChanged, this,
            [this] { m_terminal->setTerminalStyle(AppGlobals::instance().terminalStyle()); });
    connect(m_term->terminal(), &TerminalModel::clipboardWriteRequested, this,
            &MyTermView::onClipboardWriteRequested);
    // A shell that reports its folder (OSC 7) is followed without guessing
    // from the typed command line.
    connect(m_term->terminal(), &TerminalModel::currentDirectoryChanged, this,
            [this](const QString &path) {
                m_term->termInfo()->setCurrentDirectory(path);
                if (m_panelContent && m_panelContent->currentWidget() == m_fileExplorer)
                    m_fileExplorer->performSomeAction();
                emit currentDirectoryChanged(path);
            });

    auto *terminalArea = new QWidget(this);
    auto *areaLayout = new QVBoxLayout(terminalArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    areaLayout->addWidget(m_terminal, 1);
    areaLayout->addWidget(buildBottomBar());

    m_dragHandle = new PanelHandle([this](double dx) { dragPanel(dx); }, this);
    m_dragHandle->setObjectName(QStringLiteral("panelHandle"));

    // Handle and panel travel together: a tab split into panes shows one
    // panel, the focused pane's, at its right edge (setPanelHost).
    m_panelColumn = new QWidget(this);
    m_panelColumn->setObjectName(QStringLiteral("panelColumn"));
    auto *column = new QHBoxLayout(m_panelColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_dragHandle->setParent(m_panelColumn);
    column->addWidget(m_dragHandle);
    column->addWidget(buildSidePanel());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(terminalArea, 1);
    layout->addWidget(m_panelColumn);

    auto applyTint = [this] {
        const QString background = sidebarBackground();
        m_dragHandle->setStyleSheet(background);
        m_sidePanel->setStyleSheet(QStringLiteral("#sidePanel{%1}").arg(background));
    };
    applyTint();
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this, applyTint);
    // Where the page behind is one colour, the terminal paints it itself.
    m_terminal->setUnderlay(AppGlobals::instance().pageGround());
    connect(
        &AppGlobals::instance(), &AppGlobals::pageGroundChanged, m_terminal,
        [terminal = m_terminal] { terminal->setUnderlay(AppGlobals::instance().pageGround()); });

    TermInfo *info = m_term->termInfo();
    connect(info, &TermInfo::tapIndexChanged, m_panelContent, &QStackedWidget::setCurrentIndex);
    connect(info, &TermInfo::fileTranTaskStringChanged, m_transferLine, &QLabel::setText);
    connect(info, &TermInfo::parsedDataChanged, this,
            [this] { m_monitorStrip->setVisible(m_term->termInfo()->parsedData().init); });
    updatePanelVisibility();
}

MyTermView::~MyTermView()
{
    // Past this point the object is only a QWidget; a window closing in
    // ~QWidget takes the focus from the terminal, whose focusLost must not
    // reach the handlers above.
    if (m_terminal) {
        disconnect(m_terminal, nullptr, this, nullptr);
        m_terminal->removeEventFilter(this);
    }
    // The session goes with its view; its monitor must not outlive the tab.
    if (m_term)
        m_term->stopMonitor();
}

QWidget *MyTermView::buildBottomBar()
{
    auto *bar = new BottomBar(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 12, 10);
    row->setSpacing(3);
    // Shown once the first monitor cycle has run to its end.
    QPointer<MyTerm> term = m_term;
    m_monitorStrip = new MonitorStrip(
        m_term->termInfo(),
        [term] {
            if (term)
                term->startBigFileSearch();
        },
        bar);
    m_monitorStrip->setVisible(m_term->termInfo()->parsedData().init);
    row->addWidget(m_monitorStrip);
    row->addStretch(1);

    m_logMarker = new QLabel(i18n(QStringLiteral("● 日志")), bar);
    m_logMarker->setObjectName(QStringLiteral("logMarker"));
    m_logMarker->setStyleSheet(QStringLiteral("color:#F44336;font-size:12px;padding:0 6px;"));
    row->addWidget(m_logMarker);
    connect(m_term, &MyTerm::sessionLogChanged, this, &MyTermView::updateLogMarker);
    updateLogMarker();

    // The ZMODEM progress is drawn inside the terminal, where keys are
    // dropped while it runs; this is the way out that needs no Ctrl-X.
    m_zmodemCancel = new QToolButton(bar);
    m_zmodemCancel->setObjectName(QStringLiteral("zmodemCancelButton"));
    auto zmodemTexts = [this] {
        m_zmodemCancel->setText(i18n(QStringLiteral("取消传输")));
        m_zmodemCancel->setToolTip(i18n(QStringLiteral("取消 ZMODEM 传输")));
    };
    zmodemTexts();
    connect(&Translator::instance(), &Translator::localeChanged, m_zmodemCancel, zmodemTexts);
    m_zmodemCancel->setCursor(Qt::PointingHandCursor);
    m_zmodemCancel->setFocusPolicy(Qt::NoFocus);
    m_zmodemCancel->setVisible(m_term->zmodemTransferActive());
    connect(m_zmodemCancel, &QToolButton::clicked, this,
            [this] { m_term->cancelZmodemTransfer(); });
    connect(m_term, &MyTerm::zmodemTransferActiveChanged, m_zmodemCancel, &QWidget::setVisible);
    row->addWidget(m_zmodemCancel);
    bar->reserveHeightFor(m_zmodemCancel);

    struct Button
    {
        const char *name;
        const char *icon;
        QString tooltip;
        std::function<void()> action;
    };
    const QList<Button> buttons{
        {"copyButton", "content_copy", i18n(QStringLiteral("复制")), [this] { copySelection(); }},
        {"pasteButton", "content_paste", i18n(QStringLiteral("粘贴")),
         [this] { pasteClipboard(); }},
        {"reconnectButton", "refresh", i18n(QStringLiteral("重新连接")), [this] { reconnect(); }},
        {"focusModeButton", "center_focus", i18n(QStringLiteral("专注模式")),
         [this] { setFocusMode(!m_focusMode); }},
    };
    for (const Button &entry : buttons) {
        auto *button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setIcon(SvgIcon::icon(QString::fromLatin1(entry.icon), 18, QColor(0xFF9E9E9E)));
        button->setIconSize(QSize(18, 18));
        button->setToolTip(entry.tooltip);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, entry.action);
        row->addWidget(button);
    }
    return bar;
}

void MyTermView::setPanelHost(QWidget *host)
{
    if (host) {
        m_panelColumn->setParent(host);
        if (host->layout())
            host->layout()->addWidget(m_panelColumn);
        return;
    }
    m_panelColumn->setParent(this);
    layout()->addWidget(m_panelColumn);
    m_panelColumn->show();
}

QWidget *MyTermView::buildSidePanel()
{
    m_sidePanel = new QWidget(this);
    m_sidePanel->setObjectName(QStringLiteral("sidePanel"));
    m_sidePanel->setAttribute(Qt::WA_StyledBackground);
    m_sidePanel->setFixedWidth(int(m_panelWidth));
    auto *column = new QVBoxLayout(m_sidePanel);
    column->setContentsMargins(0, 0, 0, 15);
    column->setSpacing(0);

    m_panelContent = new QStackedWidget(m_sidePanel);
    m_panelContent->setObjectName(QStringLiteral("panelContent"));
    // Files, AI and commands: their views plug in here and stay alive while hidden.
    m_fileExplorer = new FileExplorer(m_term, m_panelContent);
    m_fileExplorer->setTransferActions(transferActions(m_term));
    m_panelContent->addWidget(m_fileExplorer);
    connect(m_term->directoryTracker(), &DirectoryTracker::directoryChanged, this,
            [this](const QString &path) {
                // The browser follows only while it is the panel shown.
                if (m_panelContent->currentWidget() == m_fileExplorer)
                    m_fileExplorer->performSomeAction();
                emit currentDirectoryChanged(path);
            });
    m_ai = new ItermAI(m_term->termInfo(), m_panelContent);
    m_panelContent->addWidget(m_ai);
    auto *commandsPlace = new QWidget(m_panelContent);
    commandsPlace->setObjectName(QStringLiteral("commandsPlace"));
    auto *commandsInset = new QVBoxLayout(commandsPlace);
    commandsInset->setContentsMargins(25, 10, 5, 10);
    m_commandList = new CommandListView(findController<HostStorage>(), commandsPlace);
    commandsInset->addWidget(m_commandList);
    connect(m_commandList, &CommandListView::commandClicked, this, &MyTermView::openCommandWindow);
    m_panelContent->addWidget(commandsPlace);
    m_panelContent->addWidget(new ForwardsPanel(m_term->forwards(), m_panelContent));
    // The header stores the choice in the session's state (once it exists);
    // the content follows that state, so it shows the files until then.
    m_termTab = new TermTab(m_term->termInfo(), m_sidePanel);
    column->addWidget(m_termTab);
    if (m_term->account()->port == 0) {
        // A local shell: the AI page (its banner until asked) and commands.
        m_termTab->setRemoteEntriesAvailable(false);
        m_panelContent->setCurrentIndex(m_termTab->currentIndex());
        connect(m_termTab, &TermTab::selected, m_panelContent,
                [this] { m_panelContent->setCurrentIndex(m_termTab->currentIndex()); });
    }
    column->addWidget(m_panelContent, 1);

    column->addWidget(new TransferList(m_term->fileTransfers(), m_sidePanel));
    column->addWidget(new TransferProgress(m_term->fileTransfers(), m_sidePanel));
    m_transferLine = new QLabel(m_sidePanel);
    m_transferLine->setObjectName(QStringLiteral("transferLine"));
    m_transferLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_transferLine->setStyleSheet(QStringLiteral("color:#9E9E9E;font-size:12pt;"));
    m_transferLine->setContentsMargins(0, 0, 28, 0);
    column->addWidget(m_transferLine);
    return m_sidePanel;
}

bool MyTermView::sidePanelShown() const
{
    return !m_focusMode;
}

void MyTermView::setFocusMode(bool on)
{
    // An unchanged value must not emit the property's notify signal. On a real change the panel is
    // updated first, so listeners already see the new layout.
    if (m_focusMode == on)
        return;
    m_focusMode = on;
    updatePanelVisibility();
    emit focusModeChanged(on);
}

void MyTermView::updatePanelVisibility()
{
    m_sidePanel->setVisible(sidePanelShown());
}

// The panel lies to the right of the handle, so a drag to the left (negative dx) widens it: 315
// with dx -10 becomes 325. An update that finds the width out of bounds only puts it back on the
// bound and ignores its own dx. From 100, a dx of 150 gives -50, and the next update sets 100.
void MyTermView::dragPanel(double dx)
{
    if (m_panelWidth > maxPanelWidth)
        m_panelWidth = maxPanelWidth;
    else if (m_panelWidth < minPanelWidth)
        m_panelWidth = minPanelWidth;
    else
        m_panelWidth -= dx;
    // The stored width may be outside the bounds until the next update, even negative, and a
    // widget's width cannot be; -50 is shown as 0. The signal still carries the stored value.
    m_sidePanel->setFixedWidth(int(std::clamp(m_panelWidth, 0.0, 100000.0)));
    emit panelWidthChanged(m_panelWidth);
}

void MyTermView::onKey(QKeyEvent *event)
{
    const bool press = event->type() == QEvent::KeyPress;
    if (event->key() == Qt::Key_Control && !isRightControl(event))
        m_ctrlDown = press;
    // Key_Return is the main Enter key; the keypad's is Key_Enter.
    if (press && !event->isAutoRepeat() && event->key() == Qt::Key_Return &&
        !(event->modifiers() & Qt::KeypadModifier)) {
        const QString text = m_term->terminal()->lines().join(QLatin1Char('\n')).trimmed();
        processCommand(text.section(QLatin1Char('\n'), -1));
    }
}

bool MyTermView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminal && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_term->stopReconnecting())
        return true;
    return QWidget::eventFilter(watched, event);
}

void MyTermView::processCommand(const QString &line)
{
    // Where the server shows the shell's folder, the line is no guess to
    // go by: the folder is read again once the command ran.
    if (m_panelContent->currentWidget() == m_fileExplorer)
        m_fileExplorer->refreshAfterCommand();
    if (!m_term->directoryTracker()->wantsTypedLines()) {
        m_term->followShellSoon();
        return;
    }
    const std::optional<QString> target = DirectoryTracker::cdTarget(line);
    if (target)
        startOwned(this, updateCurrentDirectory(*target), QStringLiteral("directory tracking"));
}

QCoro::Task<> MyTermView::updateCurrentDirectory(QString target)
{
    const QString current = m_term->termInfo()->currentDirectory();
    const QString next = DirectoryTracker::resolve(current, target, m_term->loginDirectory());
    QPointer<MyTermView> self(this);
    const bool exists = co_await m_term->checkServerPathExist(next);
    if (!self || !exists)
        co_return;
    m_term->directoryTracker()->setTypedDirectory(next);
}

void MyTermView::onWheel(QWheelEvent *event)
{
    if (!m_ctrlDown || !(event->modifiers() & Qt::ControlModifier))
        return;
    const int dy = event->angleDelta().y();
    const TerminalStyle style = AppGlobals::instance().terminalStyle();
    double size = style.fontSize;
    // The wheel turned towards the user scrolls down and makes text smaller.
    if (dy < 0 && size > 8)
        size -= 1;
    else if (dy > 0)
        size += 1;
    if (size == style.fontSize)
        return;
    AppGlobals::instance().setTerminalStyle(style.withFontSize(size));
    if (auto *storage = findController<HostStorage>()) {
        storage->setConfig(QStringLiteral("fontSize"), size);
        storage->storeConfig();
    }
}

void MyTermView::copySelection()
{
    m_terminal->copySelection();
}

// A clipboard without text, such as one holding an image, gives an empty string and nothing is
// pasted.
void MyTermView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        m_terminal->paste(text);
}

void MyTermView::reconnect()
{
    m_term->reconnect();
}

void MyTermView::showContextMenu(const QPoint &globalPos)
{
    // The selection as it is at the click; copying the whole buffer without one.
    const QString selected = m_terminal->selectedText();
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("terminalMenu"));
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu->setStyleSheet(QStringLiteral("QMenu{background:#70282A2A;color:white;}"
                                         "QMenu::item{min-height:48px;padding:0 24px;}"));
    m_menu->addAction(QStringLiteral("Copy"), this, [this, selected] {
        const QString text = selected.isEmpty() ? m_term->terminal()->allText() : selected;
        QGuiApplication::clipboard()->setText(text);
    });
    m_menu->addAction(QStringLiteral("Paste"), this, [this] { pasteClipboard(); });
    m_menu->addAction(QStringLiteral("AI"), this, [this, selected] {
        askAiAbout(selected.isEmpty() ? m_term->terminal()->allText() : selected);
    });
    QAction *find =
        m_menu->addAction(i18n(QStringLiteral("查找")), this, [this] { m_terminal->openSearch(); });
    find->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    QAction *log = m_menu->addAction(m_term->sessionLog() ? i18n(QStringLiteral("停止记录日志"))
                                                          : i18n(QStringLiteral("记录日志")),
                                     this, [this] { toggleLog(); });
    log->setObjectName(QStringLiteral("logAction"));
    if (auto *panes = TabPanes::of(this))
        panes->addPaneActions(m_menu, this);
    m_menu->popup(globalPos);
}

void MyTermView::toggleLog()
{
    if (m_term->sessionLog()) {
        m_term->stopLog();
        return;
    }
    QString error;
    if (!m_term->startLog(&error)) {
        qCWarning(lcUi).noquote() << "no session log:" << error;
        Notices::showToastFail(i18n(QStringLiteral("失败")), error);
    }
}

void MyTermView::updateLogMarker()
{
    SessionLog *log = m_term->sessionLog();
    m_logMarker->setVisible(log != nullptr);
    m_logMarker->setToolTip(log ? i18n(QStringLiteral("正在记录日志：%1")).arg(log->filePath())
                                : QString());
}

void MyTermView::askAiAbout(const QString &text)
{
    TermInfo *info = m_term->termInfo();
    // A local shell (or SSH before its first monitor cycle) has no transcript.
    if (!info->present())
        return;
    // Blank lines set this answer apart from the transcript before it; the completion callback
    // below adds the same after it.
    info->appendAiInfo(QStringLiteral("\n\n"));
    QPointer<TermInfo> target = info;
    // The tap index is set as each piece arrives, so the panel turns to the AI page when the
    // answer begins, not when the question is sent.
    auto piece = [target](const QString &chunk) {
        if (!target)
            return;
        target->appendAiInfo(chunk);
        target->setTapIndex(TermInfo::AiTap);
    };
    // A failure goes to the log only; its text is not added to the transcript.
    auto failed = [](const QString &why) { qCInfo(lcUi).noquote() << "POST JSON错误:" << why; };
    // Closing the tab destroys the view, which aborts the stream; a piece
    // that still arrives meets a closed state and is dropped.
    startOwned(
        this, AiExchange::ask(AiExchange::Kind::Selection, text, {}, failed, piece, this),
        [target] {
            if (target)
                target->appendAiInfo(QStringLiteral("\n\n"));
        },
        QStringLiteral("AI about the selection"));
}

void MyTermView::focusTerminal()
{
    m_terminal->setFocus(Qt::OtherFocusReason);
}

void MyTermView::stopMonitor()
{
    if (m_term)
        m_term->stopMonitor();
}

TermInfo *MyTermView::termInfo() const
{
    return m_term->termInfo();
}

void MyTermView::sendCommand(const QString &text)
{
    TerminalModel *model = m_term->terminal();
    model->paste(text);
    model->sendKey(TerminalKey::Enter);
}

void MyTermView::openCommandWindow(int row)
{
    auto *storage = findController<HostStorage>();
    const CommandPtr command = storage ? storage->commands().value(row) : nullptr;
    if (!command)
        return;
    QPointer<MyTermView> self(this);
    CommandWindow::open(
        this, command->statement,
        [self](const QString &text) {
            if (self)
                self->sendCommand(text);
        },
        [](const QString &text) {
            if (auto *tabs = findController<ItermLogic>())
                tabs->sendCommandToAll(text);
        },
        command->uuid);
}

void MyTermView::onClipboardWriteRequested(const QString &text)
{
    switch (m_clipboardWrites) {
    case ClipboardWrites::Allowed:
        QGuiApplication::clipboard()->setText(text);
        return;
    case ClipboardWrites::Refused:
        return;
    case ClipboardWrites::Asking:
        // While the question is open the latest request waits for it.
        m_pendingClipboard = text;
        return;
    case ClipboardWrites::NotAsked:
        break;
    }
    m_clipboardWrites = ClipboardWrites::Asking;
    m_pendingClipboard = text;
    QPointer<MyTermView> self(this);
    MessageBox::confirmSecurity(
        window(), i18n(QStringLiteral("写入剪贴板")),
        i18n(QStringLiteral("此终端中的程序要把文字写入剪贴板。允许本会话中的程序写入剪贴板吗？")),
        i18n(QStringLiteral("拒绝")), i18n(QStringLiteral("允许写入剪贴板")),
        [self](MessageBox::Answer answer) {
            if (!self)
                return;
            const QString pending = std::exchange(self->m_pendingClipboard, {});
            if (answer == MessageBox::Ok) {
                self->m_clipboardWrites = ClipboardWrites::Allowed;
                QGuiApplication::clipboard()->setText(pending);
            } else {
                self->m_clipboardWrites = ClipboardWrites::Refused;
            }
        });
}
