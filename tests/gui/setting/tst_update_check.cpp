// The update check as a user meets it: the real kestrun-server publishes a
// release, the installer (a shell script) and its detached Ed25519 signature
// come from a small HTTP peer in this test, and "安装" starts only a file
// whose signature the build's key accepts.
#include "app/app_startup.h"
#include "app_fixture.h"
#include "cloud/file_downloader.h"
#include "cloud/http_service.h"
#include "cloud/update_checker.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/os_type.h"
#include "core/translator.h"
#include "file_host.h"
#include "server_fixture.h"
#include "ui/home/home_logic.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toast.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/overlays.h"
#include "ui/overlay/update.h"
#include "user_input.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace AppFixture;

namespace {

// Runs the whole program against a local release server and a local file host, and judges it by
// what a user would see plus what reached the disk and the network. The slots share one server,
// one file host, one key pair and one temporary folder, all set up once; before each data row,
// settings, published release, request log, marker file and temporary folder are emptied. A
// typical test publishes a release, starts the program, waits for its check to finish, then
// inspects the offer, the toast, the logged requests and the saved files. The environment has to
// be prepared before the program starts, and a release has to be published before the check that
// should find it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// An unreadable or absent file gives the same empty result as an empty one, so callers compare
// against content that is known not to be empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, so a symbolic link reports its own type and not its target's; a link can therefore
// never pass as the regular file or folder a test expects. Zero stands for a path that cannot be
// examined, and it fails both S_ISDIR and S_ISREG.
mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Everything in the temporary folder, hidden names and folders included.
QStringList tempEntries()
{
    return QDir(QDir::tempPath())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A download lands in a folder of its own in the temporary folder, which
// only its owner can enter, and the file is its owner's only.
QString checkPrivatelySaved(const QString &saved, const QString &name)
{
    // Returns a description of the first broken rule and an empty string when all hold, so callers
    // compare with QString() and a failing test prints the reason.
    const QFileInfo file(saved);
    if (file.fileName() != name)
        return QStringLiteral("saved as %1, not %2").arg(saved, name);
    const QString folder = file.absolutePath();
    if (QFileInfo(folder).absolutePath() != QDir::tempPath())
        return QStringLiteral("%1 is not directly in %2").arg(folder, QDir::tempPath());
    // The mask 07777 takes in the set-id and sticky bits as well, so the folder must be exactly
    // 0700.
    if (!S_ISDIR(modeOf(folder)) || (modeOf(folder) & 07777) != 0700)
        return QStringLiteral("%1 has mode %2").arg(folder).arg(modeOf(folder) & 07777, 0, 8);
    // For the file only the group and other bits must be clear: 0600 and 0700 both pass, 0640 does
    // not, since 0640 & 077 is 040. The owner's execute bit is left to the install test.
    if (!S_ISREG(modeOf(saved)) || (modeOf(saved) & 077) != 0)
        return QStringLiteral("%1 has mode %2").arg(saved).arg(modeOf(saved) & 07777, 0, 8);
    return QString();
}

// Runs the openssl command; the failure text when it did not succeed.
QString openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A program that cannot be started also makes waitForFinished return false, so a machine
    // without openssl ends up here too, with no output after the colon.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) +
               QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    return QString();
}

} // namespace

// Qt Test runs initTestCase once, then init, the slot and cleanup for each data row. The private
// helpers use QVERIFY and QTRY macros, which on failure return from the helper only; the test is
// marked as failed while its caller goes on.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

    ServerFixture m_server;
    // Serves the installers and signatures and logs what was asked as method and path, such as
    // "HEAD /v6/setup-1.0.6.exe"; tests compare that log as an ordered list.
    FileHost m_files;
    QTemporaryDir m_work;
    QTemporaryDir m_temp; // the process's temporary folder (TMPDIR)
    // Path of the JSON file the server takes its releases from; rewriting or removing this file is
    // how a test changes what is published.
    QString m_releases;
    // Path of the file the installer script creates, so its existence is the proof that the script
    // ran.
    QString m_marker;
    QByteArray m_script;
    // Non-null exactly while a program is running in this process; cleanup relies on that to
    // decide whether there is something to stop.
    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;

    QString work(const QString &name) const { return m_work.filePath(name); }
    HostStorage *storage() { return findController<HostStorage>(); }

    // Replaces the whole file with a one-element array, so a later call supersedes the earlier
    // release and does not add to it. The platform is the one the test runs on, so the release
    // applies to this build.
    void publish(qint64 versNum, const QString &downUrl, const QString &note = QString())
    {
        const QJsonObject release{{"platform", int(currentOSType())},
                                  {"versNum", versNum},
                                  {"downUrl", downUrl},
                                  {"note", note},
                                  {"createAt", "2026-12-01"}};
        QVERIFY(writeFile(m_releases, QJsonDocument(QJsonArray{release}).toJson()));
    }
    // A file that is already gone is fine here, so the result of the removal is not looked at.
    void publishNothing() { QFile::remove(m_releases); }

    // Starts the program as main does and waits for its automatic check.
    void startProgram()
    {
        // The spy has to exist before start() runs, because the automatic check belongs to the
        // start and its signal could otherwise be missed. The checker is reachable without an
        // AppStartup, which makes this order possible.
        QSignalSpy checked(&updateChecker(), &UpdateChecker::checkFinished);
        m_startup = new AppStartup;
        m_window = m_startup->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // Returning only after the check has ended lets callers look at offers, toasts and
        // requests straight away, without polling.
        QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 20000);
    }
    void stopProgram()
    {
        // A check or request still under way could report back to objects that are about to be
        // deleted, so both have to be finished before the program goes.
        QTRY_VERIFY(!updateChecker().isChecking());
        QTRY_COMPARE(httpService().pendingCount(), 0);
        // Both pointers are cleared together, which lets the same test call startProgram again and
        // keeps cleanup from stopping the program twice.
        delete m_startup;
        m_startup = nullptr;
        m_window = nullptr;
    }

    // "检查更新" on the settings page, clicked; waits for the check's end.
    void checkFromSettings()
    {
        findController<MenuLogic>()->showSetting();
        QTRY_COMPARE(findController<HomeLogic>()->state()->currentPage(),
                     QStringLiteral("setting"));
        auto *button = m_window->findChild<QPushButton *>(QStringLiteral("checkForUpdates"));
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        // The button sits low on the page: scrolled into view as a user would.
        m_window->findChild<QScrollArea *>(QStringLiteral("settingScroll"))
            ->ensureWidgetVisible(button);
        // Waits until the widget found at the button's position is the button itself; while
        // scrolling or layout is unfinished, or something covers it, the click would land
        // elsewhere.
        QTRY_COMPARE(UserInput::widgetAt(button), static_cast<QWidget *>(button));
        // Created only now, so the count covers just the check this click causes and not the one
        // made at program start.
        QSignalSpy checked(&updateChecker(), &UpdateChecker::checkFinished);
        UserInput::click(button);
        QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 20000);
    }

    // Finds the update box by searching every overlay entry for an Update child and returns the
    // first, or null when none is open. The pointer is only borrowed: once the box closes it must
    // not be used, so tests call this again after a click that closes it.
    Update *offered()
    {
        const QList<OverlayEntry *> entries = overlayEntries();
        for (OverlayEntry *entry : entries) {
            if (auto *view = entry->findChild<Update *>())
                return view;
        }
        return nullptr;
    }

    // Looks the button up by object name, not by its label, so the tests do not depend on the
    // interface language here.
    void clickIn(QWidget *root, const char *name)
    {
        auto *button = root->findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY(button);
        QTRY_COMPARE(UserInput::widgetAt(button), static_cast<QWidget *>(button));
        UserInput::click(button);
    }

private slots:
    void initTestCase()
    {
        // Programs are started and stopped several times within one process; without this, closing
        // the last window could quit the application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_work.isValid());
        QVERIFY(m_temp.isValid());
        // Downloads land in this process's own temporary folder, so the
        // offscreen and xcb runs never meet in /tmp.
        qputenv("TMPDIR", m_temp.path().toUtf8());
        // Confirms that Qt picked up the new variable and reports the path in canonical form;
        // checkPrivatelySaved compares folder paths as plain strings and needs that.
        QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());

        // Two key pairs: the first one's public half becomes the key the program accepts, the
        // second serves only to make a well-formed signature by a stranger.
        const QString key = work("signer.pem");
        const QString other = work("other.pem");
        for (const QString &path : {key, other})
            QCOMPARE(openssl({"genpkey", "-algorithm", "ed25519", "-out", path}), QString());
        QCOMPARE(openssl({"pkey", "-in", key, "-pubout", "-out", work("signer.pub")}), QString());
        qputenv("KESTRUN_UPDATE_PUBLIC_KEY", readFile(work("signer.pub")));

        m_marker = work("installer-started");
        // The script is harmless and its single effect is visible from outside: it writes
        // "started" and a newline into the marker file, which the install tests read back in full.
        m_script = "#!/bin/sh\necho started > '" + m_marker.toUtf8() + "'\n";
        QVERIFY(writeFile(work("setup.sh"), m_script));
        // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The
        // result is the bare signature, detached from the script.
        QCOMPARE(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", work("setup.sh"),
                          "-out", work("setup.sig")}),
                 QString());
        QCOMPARE(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", other, "-in", work("setup.sh"),
                          "-out", work("other.sig")}),
                 QString());
        const QByteArray signature = readFile(work("setup.sig"));
        // An Ed25519 signature is always 64 bytes; any other size means the signing step produced
        // something else, and the signature tests would then prove nothing.
        QCOMPARE(signature.size(), 64);

        const QByteArray named = "Content-Disposition: attachment; filename=\"setup-1.0.6.exe\"";
        // The folder in each address selects the situation while the file name stays the same.
        // Addresses not registered here, such as the signature under /unsigned, are how the tests
        // get a file that is not found.
        m_files.serve("/v6/setup-1.0.6.exe", {m_script, {named}});
        m_files.serve("/v6/setup-1.0.6.exe.sig", {signature, {}});
        // The trailing slash and the encoded backslash below are separate addresses to the host,
        // so they are registered on their own although they should be saved under the same name.
        m_files.serve("/v6/setup-1.0.6.exe/", {m_script, {}});
        m_files.serve("/plain/kestrun.run", {m_script, {}});
        m_files.serve("/v6%5Csetup-1.0.6.exe", {m_script, {}});
        // One byte more than was signed.
        m_files.serve("/tampered/setup-1.0.6.exe", {m_script + "\n", {named}});
        m_files.serve("/tampered/setup-1.0.6.exe.sig", {signature, {}});
        m_files.serve("/unsigned/setup-1.0.6.exe", {m_script, {}});
        m_files.serve("/foreign/setup-1.0.6.exe", {m_script, {}});
        m_files.serve("/foreign/setup-1.0.6.exe.sig", {readFile(work("other.sig")), {}});
        m_files.serve("/nofilename/setup-1.0.6.exe",
                      {m_script, {"Content-Disposition: attachment"}});
        QVERIFY(m_files.listen());

        m_releases = work("releases.json");
        // The server starts while the releases file does not exist yet; tests write, replace and
        // remove it while the server keeps running.
        QVERIFY2(m_server.start({"KESTRUN_SERVER_RELEASES_FILE=" + m_releases}),
                 qPrintable(m_server.failure()));
        qputenv("KESTRUN_API_URL", m_server.baseUrl().toUtf8());
        httpService().setBaseUrl(m_server.baseUrl());
    }

    void init()
    {
        // Runs before every data row, so nothing stored, published, logged or downloaded by one
        // row can influence the next, even if the earlier one failed half way.
        wipe();
        publishNothing();
        m_files.requests.clear();
        QFile::remove(m_marker);
        QDir temp(m_temp.path());
        for (const QString &name : tempEntries()) {
            // isDir follows symbolic links, so a link to a folder has to be told apart: removing
            // recursively through it would empty the folder it points to. Links are removed as
            // plain entries, which leaves their targets alone.
            if (QFileInfo(temp.filePath(name)).isDir() &&
                !QFileInfo(temp.filePath(name)).isSymLink())
                QDir(temp.filePath(name)).removeRecursively();
            else
                temp.remove(name);
        }
    }

    void cleanup()
    {
        // Also runs when a test returned early on a failed comparison, so a program left running
        // is stopped here before the stored state is wiped.
        if (m_startup)
            stopProgram();
        wipe();
    }

    void check_data()
    {
        // In skipped, -1 means that no version was stored. The rows expect 4 not to be newer than
        // the running build, and a stored 5 to silence release 5 but not release 6, because only a
        // higher number is offered again.
        QTest::addColumn<qint64>("versNum");
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("offer");
        QTest::addColumn<bool>("toast");
        QTest::newRow("4, manual") << qint64(4) << qint64(-1) << true << false << true;
        QTest::newRow("4, automatic") << qint64(4) << qint64(-1) << false << false << false;
        // A skipped release is not reported as being up to date: even a check asked for by hand
        // ends with neither a box nor a toast.
        QTest::newRow("5 skipped, manual") << qint64(5) << qint64(5) << true << false << false;
        QTest::newRow("5 skipped, automatic") << qint64(5) << qint64(5) << false << false << false;
        QTest::newRow("6 over skipped 5, manual")
            << qint64(6) << qint64(5) << true << true << false;
        QTest::newRow("6 over skipped 5, automatic")
            << qint64(6) << qint64(5) << false << true << false;
    }

    void check()
    {
        QFETCH(qint64, versNum);
        QFETCH(qint64, skipped);
        QFETCH(bool, manual);
        QFETCH(bool, offer);
        QFETCH(bool, toast);
        if (skipped >= 0) {
            // The skipped version is written through a separate storage object before the program
            // exists, so the program has to read it back from what was stored, as after a real
            // restart. The comparison after the start confirms that it did.
            HostStorage seed;
            seed.onInit();
            QVERIFY(seed.storeSkipAppVersion(skipped));
        }
        const QString url = m_files.url("/v6/setup-1.0.6.exe");
        // A manual row starts with nothing published, so the check at start
        // stays out of it.
        if (!manual)
            publish(versNum, url, QStringLiteral("Faster sync"));
        startProgram();
        if (skipped >= 0)
            QCOMPARE(storage()->getSkipAppVersion(), skipped);
        if (manual) {
            // The first check found nothing published and has to be silent; whatever appears
            // afterwards comes from the click.
            QCOMPARE(offered(), nullptr);
            QCOMPARE(Toasts::current(), nullptr);
            publish(versNum, url, QStringLiteral("Faster sync"));
            checkFromSettings();
        }

        if (toast) {
            QVERIFY(Toasts::current());
            QCOMPARE(Toasts::current()->title(), QStringLiteral("You are on the latest version"));
            QCOMPARE(Toasts::current()->message(), QStringLiteral("You are on the latest version"));
        } else {
            QCOMPARE(Toasts::current(), nullptr);
        }
        Update *view = offered();
        QCOMPARE(view != nullptr, offer);
        if (!offer) {
            // Nothing newer to offer: nothing was downloaded either.
            QCOMPARE(m_files.requests, QStringList());
            return;
        }
        // Only the rows for version 6 get this far, which is why the number can be fixed here.
        QCOMPARE(view->offer().version, qint64(6));
        QCOMPARE(view->offer().note, QStringLiteral("Faster sync"));
        const QString saved = view->offer().installerPath;
        QCOMPARE(checkPrivatelySaved(saved, QStringLiteral("setup-1.0.6.exe")), QString());
        QCOMPARE(readFile(saved), m_script);
        QCOMPARE(
            checkPrivatelySaved(view->offer().signaturePath, QStringLiteral("setup-1.0.6.exe.sig")),
            QString());
        // The order is part of the expectation: each file is asked about with HEAD before it is
        // fetched, and the signature follows the installer. Both are already on disk when the box
        // opens.
        QCOMPARE(m_files.requests,
                 QStringList({"HEAD /v6/setup-1.0.6.exe", "GET /v6/setup-1.0.6.exe",
                              "HEAD /v6/setup-1.0.6.exe.sig", "GET /v6/setup-1.0.6.exe.sig"}));
        // The box: 300 wide, 450 high, no close button; its texts in the
        // interface language; "安装" twice as wide as each of the others.
        QTRY_VERIFY(view->isVisible());
        QCOMPARE(view->size(), QSize(300, 450));
        QCOMPARE(view->findChild<QLabel *>("updateTitle")->text(),
                 QStringLiteral("New version available"));
        QCOMPARE(view->findChild<QLabel *>("updateHeading")->text(),
                 QStringLiteral("What's new in this version:"));
        QCOMPARE(view->findChild<QLabel *>("updateNote")->text(), QStringLiteral("Faster sync"));
        const int install = view->findChild<QPushButton *>("updateInstall")->width();
        const int cancel = view->findChild<QPushButton *>("updateCancel")->width();
        const int skip = view->findChild<QPushButton *>("updateSkip")->width();
        QCOMPARE(cancel, skip);
        // Two pixels of slack allow for rounding in the layout: with 60 for Cancel, Install may be
        // anything from 118 to 122 wide.
        QVERIFY2(qAbs(install - 2 * cancel) <= 2,
                 qPrintable(QStringLiteral("%1 vs %2").arg(install).arg(cancel)));
        QCOMPARE(view->findChild<QPushButton *>("updateInstall")->text(),
                 QStringLiteral("Install"));
        QCOMPARE(view->findChild<QPushButton *>("updateCancel")->text(), QStringLiteral("Cancel"));
        QCOMPARE(view->findChild<QPushButton *>("updateSkip")->text(), QStringLiteral("Skip"));
    }

    void skipStoresTheVersionAndTheNextStartOffersNothing()
    {
        publish(6, m_files.url("/v6/setup-1.0.6.exe"));
        startProgram();
        Update *view = offered();
        QVERIFY(view);
        clickIn(view, "updateSkip");
        QTRY_COMPARE(offered(), nullptr);
        QCOMPARE(storage()->getSkipAppVersion(), qint64(6));

        // Only the program is restarted; the stored settings and the published release stay, so
        // this start meets version 6 again with 6 marked as skipped.
        stopProgram();
        // Cleared so that the empty list expected below speaks for the second start alone: a
        // skipped release must be dropped before its installer is requested.
        m_files.requests.clear();
        startProgram();
        QCOMPARE(offered(), nullptr);
        QCOMPARE(Toasts::current(), nullptr);
        QCOMPARE(m_files.requests, QStringList());
        // A still higher version is offered again.
        publish(7, m_files.url("/v6/setup-1.0.6.exe"));
        checkFromSettings();
        QVERIFY(offered());
        QCOMPARE(offered()->offer().version, qint64(7));
    }

    void cancelClosesAndTheNextCheckOffersAgain()
    {
        publish(6, m_files.url("/v6/setup-1.0.6.exe"));
        startProgram();
        QVERIFY(offered());
        clickIn(offered(), "updateCancel");
        QTRY_COMPARE(offered(), nullptr);
        // Cancelling stores nothing, unlike skipping, so the same release, still published, is
        // offered by the next check.
        QCOMPARE(storage()->getSkipAppVersion(), qint64(-1));
        checkFromSettings();
        QVERIFY(offered());
    }

    // Straight through downloadFile: where the file goes and when nothing
    // is saved.
    void downloadFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("savedAs"); // empty: the download fails
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("named by the URL, not by the header")
            << "/v6/setup-1.0.6.exe"
            << "setup-1.0.6.exe"
            << QStringList{"HEAD /v6/setup-1.0.6.exe", "GET /v6/setup-1.0.6.exe"};
        QTest::newRow("trailing separator ignored")
            << "/v6/setup-1.0.6.exe/"
            << "setup-1.0.6.exe"
            << QStringList{"HEAD /v6/setup-1.0.6.exe/", "GET /v6/setup-1.0.6.exe/"};
        // The query ends up in the file name but not in the expected log entry, which holds the
        // path only.
        QTest::newRow("query string kept in the name")
            << "/v6/setup-1.0.6.exe?channel=beta"
            << "setup-1.0.6.exe?channel=beta"
            << QStringList{"HEAD /v6/setup-1.0.6.exe", "GET /v6/setup-1.0.6.exe"};
        // The backslash splits off the file name locally, yet it travels as %5C within a single
        // path segment, so the host sees a different address from the one with a slash.
        QTest::newRow("backslash as separator")
            << "/v6\\setup-1.0.6.exe"
            << "setup-1.0.6.exe"
            << QStringList{"HEAD /v6%5Csetup-1.0.6.exe", "GET /v6%5Csetup-1.0.6.exe"};
        QTest::newRow("no Content-Disposition at all")
            << "/plain/kestrun.run"
            << "kestrun.run" << QStringList{"HEAD /plain/kestrun.run", "GET /plain/kestrun.run"};
        // A Content-Disposition header that names no file stops the download after HEAD, so no GET
        // is expected; a response without the header, as in the row above, goes through.
        QTest::newRow("Content-Disposition without filename=")
            << "/nofilename/setup-1.0.6.exe" << QString()
            << QStringList{"HEAD /nofilename/setup-1.0.6.exe"};
        QTest::newRow("not found") << "/missing/setup-1.0.6.exe" << QString()
                                   << QStringList{"HEAD /missing/setup-1.0.6.exe"};
        // The last path part would be "..", which as a file name points outside the download
        // folder. It is refused before the host is contacted, hence the empty request list.
        QTest::newRow("a name that leaves the folder") << "/v6/.." << QString() << QStringList();
    }

    void downloadFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, savedAs);
        QFETCH(QStringList, requests);
        QString saved;
        QString failure;
        // Starts at -1 so that a progress callback that never ran differs from one that reported
        // zero bytes.
        qint64 lastReceived = -1;
        // Set by the failure and the success callback alike, so the wait below ends with either
        // outcome and the checks then decide which was right.
        bool ended = false;
        httpService().downloadFile(
            m_files.url(path),
            [&](const QString &error) {
                failure = error;
                ended = true;
            },
            [&](qint64 received, qint64) { lastReceived = received; },
            [&](const QString &file) {
                saved = file;
                ended = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
        QCOMPARE(m_files.requests, requests);
        if (savedAs.isEmpty()) {
            QVERIFY(!failure.isEmpty());
            QVERIFY(saved.isEmpty());
            // Neither a file nor the folder made for it is left behind.
            QCOMPARE(tempEntries(), QStringList());
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(checkPrivatelySaved(saved, savedAs), QString());
        // The download's own folder must be the one and only entry, so partial files or a second
        // folder left next to it would show up here.
        QCOMPARE(tempEntries(), QStringList{QFileInfo(saved).dir().dirName()});
        QCOMPARE(readFile(saved), m_script);
        // The last progress report has to cover the whole file, not stop at an earlier chunk.
        QCOMPARE(lastReceived, qint64(m_script.size()));
    }

    // An https address is only trusted with a certificate the system
    // trusts: a self-signed one ends the download before anything is asked.
    void httpsKeepsItsCertificateCheck()
    {
        QCOMPARE(
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", work("tls.key"), "-out", work("tls.crt"), "-days", "2",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
            QString());
        // A copy of the default configuration, handed to the server alone; the client's settings
        // stay untouched, otherwise the test would not show its normal behaviour.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readFile(work("tls.crt"))));
        tls.setPrivateKey(QSslKey(readFile(work("tls.key")), QSsl::Ec));
        QSslServer server;
        server.setSslConfiguration(tls);
        QStringList asked;
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Answers like the plain peer would, should a client ever get
                // this far.
                connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
                    const QByteArray request = socket->readAll();
                    // Keeps the request line only, everything up to the first carriage return; a
                    // single entry would mean the client sent a request despite the certificate.
                    asked << QString::fromUtf8(request.left(request.indexOf('\r')));
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QString failure;
        QString saved;
        bool ended = false;
        httpService().downloadFile(
            QStringLiteral("https://127.0.0.1:%1/setup-1.0.6.exe").arg(server.serverPort()),
            [&](const QString &error) {
                failure = error;
                ended = true;
            },
            {},
            [&](const QString &file) {
                saved = file;
                ended = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
        QCOMPARE(saved, QString());
        // The failure text begins with the method, which shows that the very first request failed
        // and that the download never got as far as GET.
        QVERIFY2(failure.startsWith(QStringLiteral("HEAD ")), qPrintable(failure));
        QCOMPARE(asked, QStringList());
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList());
    }

    void headWithoutFilenameFailsSilently()
    {
        // Started before anything is published, so the single HEAD expected below can only come
        // from the check made by hand.
        startProgram();
        publish(6, m_files.url("/nofilename/setup-1.0.6.exe"));
        checkFromSettings();
        QCOMPARE(m_files.requests, QStringList{"HEAD /nofilename/setup-1.0.6.exe"});
        QCOMPARE(offered(), nullptr);
        QCOMPARE(Toasts::current(), nullptr);
    }

    void install_data()
    {
        // The folder selects the installer and signature pair set up in initTestCase. The last row
        // uses the correctly signed pair and takes only the key away, so the refusal can have no
        // other cause.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("refusal"); // empty: started
        QTest::newRow("signed") << "/v6" << true << QString();
        QTest::newRow("tampered") << "/tampered" << true
                                  << "The installer's signature is not valid; it was not started";
        QTest::newRow("signed by another key")
            << "/foreign" << true << "The installer's signature is not valid; it was not started";
        QTest::newRow("no signature published")
            << "/unsigned" << true << "The installer carries no signature; it was not started";
        QTest::newRow("no key in the build")
            << "/v6" << false
            << "No update signing key is configured, so the installer cannot be checked; it was "
               "not started";
    }

    void install()
    {
        QFETCH(QString, folder);
        QFETCH(bool, withKey);
        QFETCH(QString, refusal);
        const QByteArray key = qgetenv("KESTRUN_UPDATE_PUBLIC_KEY");
        // The key is shared by all tests through the environment; the guard puts it back on every
        // way out, including the early return of a failed comparison.
        auto restoreKey = qScopeGuard([key] { qputenv("KESTRUN_UPDATE_PUBLIC_KEY", key); });
        // Removed before the program starts, so the whole run, from the check to the click, takes
        // place without a key.
        if (!withKey)
            qunsetenv("KESTRUN_UPDATE_PUBLIC_KEY");
        publish(6, m_files.url(folder + QStringLiteral("/setup-1.0.6.exe")));
        startProgram();
        Update *view = offered();
        QVERIFY(view);
        const QString saved = view->offer().installerPath;
        clickIn(view, "updateInstall");
        auto *refusalLabel = view->findChild<QLabel *>("updateRefusal");
        if (refusal.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_marker), 10000);
            QCOMPARE(readFile(m_marker), QByteArray("started\n"));
            QVERIFY(refusalLabel->isHidden());
            // Executable for its owner only.
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeOther;
            QVERIFY(QFile::permissions(saved) & QFile::ExeOwner);
            QCOMPARE(QFile::permissions(saved) & others, QFile::Permissions());
        } else {
            // Checked without waiting: the refusal has to be on screen by the time the click
            // returns.
            QVERIFY(refusalLabel->isVisible());
            QCOMPARE(refusalLabel->text(), refusal);
            // Never started: the script would have left its marker by now.
            QTest::qWait(1500);
            QVERIFY(!QFile::exists(m_marker));
            // A refused installer must not even have been made executable, so the signature check
            // has to come before the permission change.
            QCOMPARE(QFile::permissions(saved) & QFile::ExeOwner, QFile::Permissions());
        }
        // The offer stays open either way.
        QCOMPARE(offered(), view);
    }

    // Names in the shared temporary folder can be taken by anyone first. A
    // symbolic link planted at the installer's name (or at a name derived
    // from it) must not make the download write through it, and the flow
    // still verifies and starts what it downloaded.
    void plantedLinksInTheTemporaryFolderAreNotFollowed()
    {
        const QString victim = work("victim.txt");
        QVERIFY(writeFile(victim, "precious\n"));
        // This file does not exist, so the link to it dangles. Opening such a link for writing
        // would create its target, which makes a followed link visible even where no old content
        // could be overwritten.
        const QString notToCreate = work("created-through-a-link");
        QDir temp(QDir::tempPath());
        // Covers the final name, a partial name and a hidden template-like name. Creating the
        // links relies on init having emptied the folder, since QFile::link fails when the name is
        // taken.
        for (const QString &name :
             {QStringLiteral("setup-1.0.6.exe"), QStringLiteral("setup-1.0.6.exe.part"),
              QStringLiteral("setup-1.0.6.exe.sig"), QStringLiteral(".setup-1.0.6.exe.XXXXXX")})
            QVERIFY(QFile::link(victim, temp.filePath(name)));
        QVERIFY(
            QFile::link(notToCreate, temp.filePath(QStringLiteral("setup-1.0.6.exe.sig.part"))));

        publish(6, m_files.url(QStringLiteral("/v6/setup-1.0.6.exe")));
        startProgram();
        Update *view = offered();
        QVERIFY(view);
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QVERIFY(!QFile::exists(notToCreate));
        const QString saved = view->offer().installerPath;
        QCOMPARE(checkPrivatelySaved(saved, QStringLiteral("setup-1.0.6.exe")), QString());
        QCOMPARE(readFile(saved), m_script);
        // The planted links must still be there and point to the same file: the download neither
        // replaced nor removed them but worked in a folder of its own.
        for (const QString &name :
             {QStringLiteral("setup-1.0.6.exe"), QStringLiteral("setup-1.0.6.exe.part")})
            QCOMPARE(QFileInfo(temp.filePath(name)).symLinkTarget(), victim);

        clickIn(view, "updateInstall");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_marker), 10000);
        QCOMPARE(readFile(m_marker), QByteArray("started\n"));
        // Checked a second time because installing also touches files; verifying and starting the
        // installer must leave the link's target alone as well.
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The generated moc code is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
