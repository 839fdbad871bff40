#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Everything the operator can set. Sources apply in this order, each
// overriding the one before: built-in defaults, the configuration file,
// the environment (KESTRUN_SERVER_<KEY in upper case>), the command line.
struct ServerConfig
{
    std::string listenAddress = "127.0.0.1";
    int listenPort = 8080;
    std::string databaseUri; // empty: SQLite in the data folder
    std::string dataDir;     // empty: the per-user data folder
    bool openRegistration = false;
    std::int64_t tokenTtlSeconds = 30LL * 24 * 3600;
    std::size_t maxRecordSize = 1024 * 1024;
    // What one account may keep in the cloud (live records, and their cipher
    // text in bytes); 0 for no limit.
    std::int64_t maxRecordsPerUser = 10000;
    std::int64_t maxBytesPerUser = 100LL * 1024 * 1024;
    // Worker threads for database work and password hashing.
    int threads = 8;
    // Threads that carry every connection's I/O.
    int ioThreads = 2;
    // A request's headers must arrive within this time of its first byte
    // (of the connection, for the first request).
    int headerTimeoutSeconds = 10;
    // A body slower than this many bytes per second (after the header
    // time-out's worth of grace) is cut.
    int bodyMinBytesPerSecond = 1024;
    // How long a kept-alive connection may wait for its next request.
    int idleTimeoutSeconds = 60;
    // How long writing a reply (or a piece of an AI answer) may take.
    int sendTimeoutSeconds = 30;
    // Open connections in all, and from one address (0: no limit per address).
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 100;
    // Failed logins in the window that lock one account for one address, one
    // address for every account, and one account for every address (see
    // LoginLimiter).
    int loginMaxFailuresPerPair = 5;
    int loginMaxFailuresPerAccount = 100;
    int loginMaxFailuresPerAddress = 20;
    int loginWindowSeconds = 900;
    std::string logLevel = "info";
    std::string releasesFile; // empty: releases.json in the data folder
    // Who may read /metrics: "loopback" (the default), "any", "off" or the
    // addresses of the scraping machines, separated by commas.
    std::string metricsAccess = "loopback";
    // The AI backend the server forwards to: "none", "ollama" or "openai".
    std::string aiBackend = "none";
    std::string aiUrl;
    std::string aiModel;
    std::string aiApiKey; // never logged
    int aiTimeoutSeconds = 120;
    // Both set: the server speaks HTTPS only.
    std::string tlsCertificate;
    std::string tlsKey;

    // One "key = value" setting, with the key as written in the file.
    bool apply(const std::string &key, const std::string &value, std::string *error);
    bool applyFile(const std::string &path, std::string *error);
    bool applyEnvironment(std::string *error);
    bool setListen(const std::string &addressAndPort, std::string *error);

    std::string effectiveDataDir() const;
    std::string effectiveDatabaseUri() const;
    std::string effectiveReleasesFile() const;
    bool usesTls() const { return !tlsCertificate.empty(); }
    // Settings that are only wrong together (a certificate without its key).
    bool checkConsistent(std::string *error) const;
    static std::vector<std::string> keys();
};

// What the command line asked for: options plus the admin command, if any.
struct CommandLine
{
    std::string listen;
    std::string database;
    std::string configFile;
    bool help = false;
    std::vector<std::string> command; // e.g. {"user", "add", "NAME", "EMAIL"}

    static bool parse(const std::vector<std::string> &args, CommandLine *out, std::string *error);
};
