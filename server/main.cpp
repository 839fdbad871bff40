// kestrun-server: the self-hosted cloud API of Kestrun.

#include "admin_command.h"
#include "api_server.h"
#include "password_hasher.h"
#include "server_config.h"
#include "server_log.h"
#include "storage.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {
void printUsage()
{
    std::cout << "usage:\n"
                 "  kestrun-server [--listen ADDRESS:PORT] [--db URI] [--config FILE]\n"
              << AdminCommand::usage()
              << "\nURI: sqlite:///path/kestrun.db (default: kestrun.db in the data folder)\n"
                 "     postgres://user:password@host:port/database\n"
                 "Every setting of the configuration file can also be given as\n"
                 "KESTRUN_SERVER_<SETTING> in the environment; the command line wins.\n";
}
} // namespace

int main(int argc, char **argv)
{
    CommandLine cli;
    std::string error;
    if (!CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), &cli, &error)) {
        std::cerr << "kestrun-server: " << error << "\n";
        printUsage();
        return 2;
    }
    if (cli.help) {
        printUsage();
        return 0;
    }

    ServerConfig config;
    std::string configFile = cli.configFile;
    if (configFile.empty()) {
        if (const char *fromEnv = std::getenv("KESTRUN_SERVER_CONFIG"))
            configFile = fromEnv;
    }
    if ((!configFile.empty() && !config.applyFile(configFile, &error)) ||
        !config.applyEnvironment(&error) ||
        (!cli.listen.empty() && !config.setListen(cli.listen, &error))) {
        std::cerr << "kestrun-server: " << error << "\n";
        return 2;
    }
    if (!cli.database.empty())
        config.databaseUri = cli.database;
    if (!config.checkConsistent(&error)) {
        std::cerr << "kestrun-server: " << error << "\n";
        return 2;
    }
    ServerLog::Level level = ServerLog::Level::Info;
    ServerLog::parseLevel(config.logLevel, &level);
    ServerLog::setMinimumLevel(level);

    if (!PasswordHasher::initialise()) {
        ServerLog::error("libsodium failed to start");
        return 1;
    }

    // Signals go to one waiting thread, not to whichever request thread
    // happens to run; it stops the server in an orderly way.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Every open connection is a descriptor, idle ones included: the soft
    // limit (often 1024) would cap the server well below max_connections.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<Storage> storage;
    try {
        storage = openStorage(config.effectiveDatabaseUri());
        storage->migrate();
    } catch (const StorageError &e) {
        ServerLog::error(std::string("database: ") + e.what());
        return 1;
    }

    if (!cli.command.empty()) {
        try {
            return AdminCommand::run(cli.command, *storage, std::cin, std::cout, std::cerr);
        } catch (const StorageError &e) {
            std::cerr << "kestrun-server: database: " << e.what() << "\n";
            return 1;
        }
    }

    ApiServer server(config, *storage);
    if (!server.valid()) {
        ServerLog::error("cannot load the TLS certificate or key (tls_certificate, tls_key)");
        return 1;
    }
    const int port = server.bind();
    if (port < 0) {
        ServerLog::error("cannot listen on " + config.listenAddress + ":" +
                         std::to_string(config.listenPort));
        return 1;
    }
    const bool isSqlite = config.effectiveDatabaseUri().rfind("sqlite://", 0) == 0;
    ServerLog::info(
        std::string("database: ") +
        (isSqlite ? config.effectiveDatabaseUri()
                  : "postgres (schema version " + std::to_string(storage->schemaVersion()) + ")"));
    ServerLog::info("listening on " + config.listenAddress + ":" + std::to_string(port) +
                    (config.usesTls() ? " (https)" : " (http)"));

    std::thread signalWaiter([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        ServerLog::info("stopping on signal " + std::to_string(received));
        server.stop();
    });
    const bool served = server.serve();
    // The waiter is still blocked when the server ended on its own.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return served ? 0 : 1;
}
