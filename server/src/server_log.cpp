/*
 * Writes time-stamped lines to standard error for events at or above a minimum level. The level
 * test comes before the work of formatting and locking, so suppressed lines cost little.
 * parseLevel() and write() share one table of names, so the words in the log are the words the
 * setting accepts.
 */
#include "server_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace ServerLog {
namespace {
// Atomic because write() reads it outside the mutex while another thread may be setting it.
std::atomic<Level> g_minimum{Level::Info};
std::mutex g_mutex;

const char *levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    }
    return "?";
}
} // namespace

void setMinimumLevel(Level level)
{
    g_minimum = level;
}

bool parseLevel(const std::string &text, Level *level)
{
    // Matches exact lower-case names; on failure the caller's level stays untouched.
    for (Level l : {Level::Debug, Level::Info, Level::Warning, Level::Error}) {
        if (text == levelName(l)) {
            *level = l;
            return true;
        }
    }
    return false;
}

void write(Level level, const std::string &line)
{
    // Relies on the order of the Level enumerators, from Debug as the lowest to Error.
    if (level < g_minimum.load())
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // gmtime_r fills this local variable, where plain gmtime would share one buffer between
    // threads.
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Whole lines from concurrent request threads must not interleave.
    std::lock_guard lock(g_mutex);
    // The padding matters: 7 milliseconds must print as .007, not as .7.
    std::fprintf(stderr, "%s.%03dZ %s %s\n", stamp, static_cast<int>(millis), levelName(level),
                 line.c_str());
    std::fflush(stderr);
}
} // namespace ServerLog
