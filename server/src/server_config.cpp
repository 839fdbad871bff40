/*
 * Reads the server's settings from text and checks them. Settings from the file and the
 * environment both pass through apply(), which finds the field by key, checks the value and
 * reports the reason for a refusal; applyFile() and applyEnvironment() add where the value came
 * from. They overwrite fields as they go, so the order in which they are called decides which
 * source wins, and settings applied before an error stay applied. The effective functions work out
 * defaults when asked, and checkConsistent() tests rules that span several settings.
 * CommandLine::parse() only collects strings and leaves their checking to others.
 */
#include "server_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace {
std::string trimmed(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone gives an empty string; without this return, substr would be called with
    // npos and throw.
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Accepts a value only when the whole text is a number within min and max, both included.
// from_chars skips no blanks and takes no plus sign, so "12x", " 12", "+12" and "" are refused, as
// is a number too large for T. The output stays untouched on failure, so the field keeps its
// earlier value.
template<typename T>
bool parseNumber(const std::string &key, const std::string &value, T min, T max, T *out,
                 std::string *error)
{
    T parsed{};
    // Parsing "12x" succeeds with 12 but leaves end on the x, which is why the test below also
    // compares end with the end of the text.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (ec != std::errc() || end != value.data() + value.size() || parsed < min || parsed > max) {
        *error = key + ": expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", got \"" + value + "\"";
        return false;
    }
    *out = parsed;
    return true;
}

bool parseBool(const std::string &key, const std::string &value, bool *out, std::string *error)
{
    std::string lower = value;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") {
        *out = true;
        return true;
    }
    if (lower == "false" || lower == "0" || lower == "no" || lower == "off") {
        *out = false;
        return true;
    }
    *error = key + ": expected true or false, got \"" + value + "\"";
    return false;
}

// Puts the prefix before the key in upper case: the key io_threads is looked up with the ending
// IO_THREADS.
std::string envName(const std::string &key)
{
    std::string name = "KESTRUN_SERVER_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}
} // namespace

// The keys applyEnvironment() asks for. Each one needs its branch in apply(), or setting its
// variable ends in "unknown setting"; a key that apply() knows but this list lacks could be set
// from the file alone.
std::vector<std::string> ServerConfig::keys()
{
    return {"listen",
            "db",
            "data_dir",
            "open_registration",
            "token_ttl_days",
            "max_record_size",
            "max_records_per_user",
            "max_bytes_per_user",
            "threads",
            "io_threads",
            "header_timeout_seconds",
            "body_min_bytes_per_second",
            "idle_timeout_seconds",
            "send_timeout_seconds",
            "max_connections",
            "max_connections_per_address",
            "login_max_failures_pair",
            "login_max_failures_account",
            "login_max_failures_address",
            "login_window_seconds",
            "log_level",
            "releases_file",
            "metrics_access",
            "ai_backend",
            "ai_url",
            "ai_model",
            "ai_api_key",
            "ai_timeout_seconds",
            "tls_certificate",
            "tls_key"};
}

bool ServerConfig::setListen(const std::string &text, std::string *error)
{
    // "[::1]:8080" for IPv6, "127.0.0.1:8080" otherwise.
    std::string host;
    std::string port;
    // The brackets mark where an IPv6 address ends, since the address has colons of its own. In
    // "[::1]:8080" close is 4, so the host is the 3 characters from position 1 and the port starts
    // at position 6.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The length is tested before the character after the bracket is read, so "[::1]" is
        // refused here. "[::1]:" passes and then fails as an empty port number.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "listen: expected [ADDRESS]:PORT, got \"" + text + "\"";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon splits address and port. A colon in first place would leave the address
        // empty and is refused.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "listen: expected ADDRESS:PORT, got \"" + text + "\"";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The port is parsed into a local variable, so a bad one leaves both the old address and the
    // old port in place.
    int parsed = 0;
    if (!parseNumber<int>("listen port", port, 0, 65535, &parsed, error))
        return false;
    listenAddress = host;
    listenPort = parsed;
    return true;
}

// Sets one field from its text form. Keys are compared exactly, in lower case. A refused value
// returns false with the reason in error and leaves the field as it was. Paths and the database
// address are stored without a look at whether they exist or can be opened.
bool ServerConfig::apply(const std::string &key, const std::string &value, std::string *error)
{
    if (key == "listen")
        return setListen(value, error);
    if (key == "db") {
        databaseUri = value;
        return true;
    }
    if (key == "data_dir") {
        dataDir = value;
        return true;
    }
    if (key == "open_registration")
        return parseBool(key, value, &openRegistration, error);
    if (key == "token_ttl_days") {
        // Days are read into a local variable because the field holds seconds: 30 days become 30 *
        // 24 * 3600 = 2592000. The range is checked in days, so the product stays far below the
        // limit of 64 bits.
        std::int64_t days = 0;
        if (!parseNumber<std::int64_t>(key, value, 1, 3650, &days, error))
            return false;
        tokenTtlSeconds = days * 24 * 3600;
        return true;
    }
    if (key == "max_record_size")
        return parseNumber<std::size_t>(key, value, 1024, 256u * 1024 * 1024, &maxRecordSize,
                                        error);
    // Here and for max_bytes_per_user the lower bound is 0, because 0 means no limit.
    if (key == "max_records_per_user")
        return parseNumber<std::int64_t>(key, value, 0, 1LL << 40, &maxRecordsPerUser, error);
    if (key == "max_bytes_per_user")
        return parseNumber<std::int64_t>(key, value, 0, 1LL << 50, &maxBytesPerUser, error);
    if (key == "threads")
        return parseNumber<int>(key, value, 1, 256, &threads, error);
    if (key == "io_threads")
        return parseNumber<int>(key, value, 1, 64, &ioThreads, error);
    if (key == "header_timeout_seconds")
        return parseNumber<int>(key, value, 1, 3600, &headerTimeoutSeconds, error);
    if (key == "body_min_bytes_per_second")
        return parseNumber<int>(key, value, 1, 1 << 30, &bodyMinBytesPerSecond, error);
    if (key == "idle_timeout_seconds")
        return parseNumber<int>(key, value, 1, 24 * 3600, &idleTimeoutSeconds, error);
    if (key == "send_timeout_seconds")
        return parseNumber<int>(key, value, 1, 3600, &sendTimeoutSeconds, error);
    if (key == "max_connections")
        return parseNumber<int>(key, value, 1, 1000000, &maxConnections, error);
    // Unlike max_connections this may be 0, which means no limit per address.
    if (key == "max_connections_per_address")
        return parseNumber<int>(key, value, 0, 1000000, &maxConnectionsPerAddress, error);
    if (key == "login_max_failures_pair")
        return parseNumber<int>(key, value, 1, 1000000, &loginMaxFailuresPerPair, error);
    if (key == "login_max_failures_account")
        return parseNumber<int>(key, value, 1, 1000000, &loginMaxFailuresPerAccount, error);
    if (key == "login_max_failures_address")
        return parseNumber<int>(key, value, 1, 1000000, &loginMaxFailuresPerAddress, error);
    if (key == "login_window_seconds")
        return parseNumber<int>(key, value, 1, 7 * 24 * 3600, &loginWindowSeconds, error);
    if (key == "log_level") {
        if (value != "debug" && value != "info" && value != "warning" && value != "error") {
            *error = "log_level: expected debug, info, warning or error";
            return false;
        }
        logLevel = value;
        return true;
    }
    if (key == "releases_file") {
        releasesFile = value;
        return true;
    }
    if (key == "metrics_access") {
        // Only an empty value is refused here; a wrong word or address in the list is stored as it
        // stands.
        if (value.empty()) {
            *error = "metrics_access: expected loopback, any, off or a list of addresses";
            return false;
        }
        metricsAccess = value;
        return true;
    }
    if (key == "ai_backend") {
        if (value != "none" && value != "ollama" && value != "openai") {
            *error = "ai_backend: expected none, ollama or openai";
            return false;
        }
        aiBackend = value;
        return true;
    }
    if (key == "ai_url") {
        // rfind with position 0 looks at the start alone, so it is a prefix test. An empty value
        // passes and clears the address.
        if (!value.empty() && value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
            *error = "ai_url: expected an http:// or https:// address";
            return false;
        }
        aiUrl = value;
        return true;
    }
    if (key == "ai_model") {
        aiModel = value;
        return true;
    }
    if (key == "ai_api_key") {
        // The value never goes into a message.
        aiApiKey = value;
        return true;
    }
    if (key == "ai_timeout_seconds")
        return parseNumber<int>(key, value, 1, 3600, &aiTimeoutSeconds, error);
    if (key == "tls_certificate") {
        tlsCertificate = value;
        return true;
    }
    if (key == "tls_key") {
        tlsKey = value;
        return true;
    }
    *error = "unknown setting \"" + key + "\"";
    return false;
}

// Applies the file line by line and stops at the first bad one, with path and line number in the
// message. A key given twice takes its last value. Reading stops at the end of the file, and an
// empty file changes nothing.
bool ServerConfig::applyFile(const std::string &path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the configuration file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Trimming also removes the carriage return that getline leaves on lines with Windows
        // endings.
        const std::string text = trimmed(line);
        // A # opens a comment only at the start of a line; later in a line it is part of the
        // value.
        if (text.empty() || text.front() == '#')
            continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            *error = path + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        std::string why;
        if (!apply(trimmed(text.substr(0, eq)), trimmed(text.substr(eq + 1)), &why)) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

bool ServerConfig::applyEnvironment(std::string *error)
{
    for (const std::string &key : keys()) {
        const char *value = std::getenv(envName(key).c_str());
        // An unset variable keeps the value from earlier sources. One set to nothing is applied as
        // an empty value, which clears a text setting but fails for a number.
        if (!value)
            continue;
        std::string why;
        if (!apply(key, value, &why)) {
            *error = envName(key) + ": " + why;
            return false;
        }
    }
    return true;
}

// Tries the configured folder, then XDG_DATA_HOME, then HOME, and last a folder below the working
// directory. A variable set to nothing counts as unset; otherwise the path would start at the root
// folder.
std::string ServerConfig::effectiveDataDir() const
{
    if (!dataDir.empty())
        return dataDir;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/kestrun-server";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/kestrun-server";
    return "./kestrun-server-data";
}

std::string ServerConfig::effectiveDatabaseUri() const
{
    if (!databaseUri.empty())
        return databaseUri;
    return "sqlite://" + effectiveDataDir() + "/kestrun.db";
}

std::string ServerConfig::effectiveReleasesFile() const
{
    if (!releasesFile.empty())
        return releasesFile;
    return effectiveDataDir() + "/releases.json";
}

// apply() sees one setting at a time and a later source may still supply the other half, so these
// rules make sense only once the sources have been applied.
bool ServerConfig::checkConsistent(std::string *error) const
{
    // Comparing the two empty() results is true exactly when one is set and the other is not.
    if (tlsCertificate.empty() != tlsKey.empty()) {
        *error = "tls_certificate and tls_key are set together or not at all";
        return false;
    }
    if (aiBackend != "none" && (aiUrl.empty() || aiModel.empty())) {
        *error = "ai_backend " + aiBackend + " needs ai_url and ai_model";
        return false;
    }
    return true;
}

// Sorts the arguments into options and command words. An unknown option is an error only before
// the first command word; after it, words with a dash are passed on in command, so the command can
// have options of its own. The three options that take a value, and help, are recognised in both
// places.
bool CommandLine::parse(const std::vector<std::string> &args, CommandLine *out, std::string *error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the value after = in the same argument, or else the whole next argument. In the
        // second case it moves i on, so the loop does not read the value again as an option or
        // command word.
        auto takeValue = [&](std::string *target) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                *target = arg.substr(eq + 1);
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *target = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            out->help = true;
        } else if (arg.rfind("--listen", 0) == 0) {
            if (!takeValue(&out->listen))
                return false;
        } else if (arg.rfind("--db", 0) == 0) {
            if (!takeValue(&out->database))
                return false;
        } else if (arg.rfind("--config", 0) == 0) {
            if (!takeValue(&out->configFile))
                return false;
        } else if (!arg.empty() && arg.front() == '-' && out->command.empty()) {
            *error = "unknown option " + arg;
            return false;
        } else {
            out->command.push_back(arg);
        }
    }
    return true;
}
