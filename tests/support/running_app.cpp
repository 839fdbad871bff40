/*
 * Starts, restarts and ends the application for one test case: start() and stop() wipe the data
 * folder, while restart() leaves it in place.
 */
#include "running_app.h"

#include "app/app_startup.h"
#include "app_fixture.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/right_side.h"
#include "ui/home/home_page.h"

#include <QTest>

RunningApp::~RunningApp()
{
    delete m_startup;
}

void RunningApp::start(Pages pages)
{
    AppFixture::wipe();
    launch(pages);
}

void RunningApp::launch(Pages pages)
{
    // Stored before the first check: a failing QVERIFY returns from launch() at once, and stop()
    // or the destructor must still find the object to delete.
    m_startup = new AppStartup;
    m_window = m_startup->start();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    if (pages == Pages::All) {
        QTRY_VERIFY(m_window->rightSide()->homePage()->allPagesBuilt());
    }
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void RunningApp::restart(Pages pages)
{
    delete m_startup;
    m_startup = nullptr;
    m_window = nullptr;
    AppFixture::forgetProcessState();
    launch(pages);
}

void RunningApp::stop()
{
    delete m_startup;
    m_startup = nullptr;
    m_window = nullptr;
    AppFixture::wipe();
}
