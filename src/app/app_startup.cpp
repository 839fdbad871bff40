#include "app/app_startup.h"

#include "app/first_frame_probe.h"
#include "app/initial_binding.h"
#include "async/start_owned.h"
#include "cloud/http_service.h"
#include "cloud/update_checker.h"
#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/os_type.h"
#include "core/translator.h"
#include "platform/error_reporter.h"
#include "ui/common/theme.h"
#include "ui/dialogs/confirm_prompt_dialog.h"
#include "ui/dialogs/file_pick_dialog.h"
#include "ui/dialogs/folder_pick_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/app_lock.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/window_placement.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_panes.h"
#include "ui/iterm/workspace.h"
#include "ui/notice/dialog_prompts.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/update.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <algorithm>

AppStartup::~AppStartup()
{
    shutdown();
}

Kestrun *AppStartup::start()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    Q_ASSERT(app);

    // Steps 1–4: the store (HostStorage opens it in the data folder), the
    // controllers, and the tint from the stored settings.
    InitialBinding::dependencies();
    FirstFrameProbe::mark("store and controllers");

    // Step 5: reports are wanted before any screen runs.
    ErrorReporter::Options report;
    report.dsn = BuildSettings::reportDsn();
    report.tracesSampleRate = 0.1;
    report.profilesSampleRate = 0.1;
    report.release = QStringLiteral("kestrun@") + BuildSettings::version();
    report.dataDir = BuildSettings::dataDir();
    ErrorReporter::instance().init(report);
    FirstFrameProbe::mark("error reporter");

    // The root view: language, theme, then the frame.
    const auto [language, country] = Translator::localeForSystem(QLocale::system().uiLanguages());
    Translator::instance().setLocale(language, country);
    Theme::apply(app);
    FirstFrameProbe::mark("language and theme");
    // The hosts controller runs the automatic update check as it starts,
    // which happens when the hosts page is built right after the window's
    // first frame; an offer shows on this window.
    HostsLogic::setUpdateCheck([](bool manual) { httpService().checkUpdate(manual); });
    updateChecker().setOfferHandler([this](const UpdateChecker::Offer &offer) {
        if (m_window)
            Update::showOffer(m_window, offer);
    });
    m_window = new Kestrun;
    FirstFrameProbe::mark("window built");
    // Ctrl+L and the idle time lock the window behind the master password.
    auto *lock = new AppLock(m_window);
    if (HostStorage *storage = findController<HostStorage>())
        lock->setIdleMinutes(storage->configs().value(AppLock::configKey).toInt());
    Toasts::setHost(m_window);
    Toasts::installNoticeHandlers();
    DialogPrompts::useAlertsOver(m_window);
    TextInputDialog::install(m_window);
    FilePickDialog::install(m_window);
    FolderPickDialog::install(m_window);
    ConfirmPromptDialog::install(m_window);

    // Step 6.
    setUpWindow(m_window);
    m_window->show();
    FirstFrameProbe::mark("window shown");
    FirstFrameProbe::watch(m_window);

    // Not a user setting: the terminal benchmarks measure the real window
    // with local-shell tabs, opened as the sidebar's button would (a number
    // opens that many: the latency benchmark floods one while typing in
    // another; KESTRUN_OPEN_LOCAL_PANES splits each of them into that many
    // panes for the memory benchmark).
    if (qEnvironmentVariableIsSet("KESTRUN_OPEN_LOCAL_TAB")) {
        const int tabs = std::clamp(qEnvironmentVariableIntValue("KESTRUN_OPEN_LOCAL_TAB"), 1, 20);
        const int panes =
            std::clamp(qEnvironmentVariableIntValue("KESTRUN_OPEN_LOCAL_PANES"), 1, 4);
        QTimer::singleShot(0, m_window, [tabs, panes] {
            auto *hosts = findController<HostsLogic>();
            auto *logic = findController<ItermLogic>();
            if (!hosts || !logic)
                return;
            for (int i = 0; i < tabs; ++i) {
                hosts->addLocalTerm();
                TabPanes *split =
                    TabPanes::of(logic->state()->views().value(logic->state()->currentTitle()));
                for (int p = 1; split && p < panes; ++p)
                    split->split(Qt::Horizontal);
            }
        });
    } else {
        // The tabs of the last run, once the window stands; from then on
        // this run's are kept.
        QTimer::singleShot(0, m_window, [window = m_window] {
            auto *tabs = findController<ItermLogic>();
            Workspace::restore(findController<HostStorage>(), findController<HostsLogic>(),
                               tabs ? tabs->state() : nullptr);
            auto *keeper = new QTimer(window);
            QObject::connect(keeper, &QTimer::timeout, keeper, [] {
                auto *logic = findController<ItermLogic>();
                Workspace::save(findController<HostStorage>(), logic ? logic->state() : nullptr);
            });
            keeper->start(std::chrono::seconds(10));
        });
    }

    // Whatever the store could not read was set aside; the user should know.
    if (HostStorage *storage = findController<HostStorage>()) {
        QStringList warnings;
        for (const QString &warning : storage->loadWarnings())
            warnings.append(i18n(warning));
        if (!warnings.isEmpty())
            MessageBox::alert(m_window, i18n(QStringLiteral("提示")),
                              warnings.join(QLatin1Char('\n')));
    }

    // Step 7.
    startOwned(
        &AppGlobals::instance(), getOSType(),
        [](OSType type) { AppGlobals::instance().setOsType(type); }, QStringLiteral("getOSType"));

    // Step 8: whatever the server says, or if it says nothing, nothing shows.
    startOwned(
        &httpService(),
        httpService().get(
            QStringLiteral("/download/4"), [] {}, [](const QString &) {},
            [](const QJsonValue &) {}),
        [](const HttpService::Body &) {}, QStringLiteral("GET /download/4"));
    return m_window;
}

void AppStartup::setUpWindow(Kestrun *window)
{
    window->setMinimumSize(1100, 700);
    window->resize(1200, 750);
    window->setWindowTitle(QStringLiteral("Kestrun"));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // A screen smaller than the usual size gets a window that fits it
        // (never below the minimum), rather than one whose bottom bar and
        // side panel lie off the screen.
        const QSize available = screen->availableGeometry().size();
        window->resize(window->size().boundedTo(available).expandedTo(window->minimumSize()));
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    // Where the user left it, when that place is still on a screen.
    if (HostStorage *storage = findController<HostStorage>()) {
        const QJsonValue saved = storage->configs().value(WindowPlacement::configKey);
        if (saved.isObject() && !WindowPlacement::restore(window, saved.toObject()))
            qCInfo(lcUi) << "the saved window place is on no screen now; centred instead";
    }
}

void AppStartup::raiseWindow()
{
    if (!m_window)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppStartup::shutdown()
{
    Toasts::setHost(nullptr);
    DialogPrompts::drop(DialogPrompts::Part::Toasts);
    DialogPrompts::drop(DialogPrompts::Part::Alert);
    HostsLogic::setUpdateCheck({});
    updateChecker().setOfferHandler({});
    // While every tab is still open.
    if (m_window) {
        auto *tabs = findController<ItermLogic>();
        Workspace::save(findController<HostStorage>(), tabs ? tabs->state() : nullptr);
    }
    if (m_window) {
        m_window->closeWithoutAsking();
        delete m_window.data();
    }
    ControllerRegistry::instance().clear();
}
