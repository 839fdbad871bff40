#pragma once

#include <string>

// One line per event on standard error, with a UTC time stamp. Callers pass
// only what is safe to keep: never passwords, tokens, hashes or record
// contents.
namespace ServerLog {
enum class Level
{
    Debug,
    Info,
    Warning,
    Error
};

void setMinimumLevel(Level level);
bool parseLevel(const std::string &text, Level *level);
void write(Level level, const std::string &line);
inline void info(const std::string &line)
{
    write(Level::Info, line);
}
inline void warning(const std::string &line)
{
    write(Level::Warning, line);
}
inline void error(const std::string &line)
{
    write(Level::Error, line);
}
} // namespace ServerLog
