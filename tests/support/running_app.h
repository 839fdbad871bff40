#pragma once

class AppStartup;
class Kestrun;

// The whole application of one test case: started as main starts it on a
// wiped data folder, its window shown and active, and torn down again with
// the data folder emptied. Assertions fail the calling case (Qt Test then
// skips a case whose init failed).
class RunningApp
{
public:
    enum class Pages
    {
        // Only the page shown first; the others follow after the first frame.
        Shown,
        // Waits until every page has been built.
        All,
    };

    RunningApp() = default;
    RunningApp(const RunningApp &) = delete;
    RunningApp &operator=(const RunningApp &) = delete;
    ~RunningApp();

    void start(Pages pages = Pages::Shown);
    // Deletes the application and wipes again; harmless when not started.
    void stop();
    // Ends the application and starts it again on the same data folder, as
    // a user quitting and starting it does.
    void restart(Pages pages = Pages::Shown);

    Kestrun *window() const { return m_window; }
    AppStartup *startup() const { return m_startup; }

private:
    void launch(Pages pages);

    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;
};
