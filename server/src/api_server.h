#pragma once

#include "ai_backend.h"
#include "login_limiter.h"
#include "metrics.h"
#include "release_list.h"
#include "server_config.h"
#include "storage.h"

#include <httplib.h>
#include <memory>
#include <optional>

// The cloud API over HTTP: accounts, sync records, the update check and the
// AI exchange. Requests run on
// cpp-httplib's thread pool; everything they share is the storage (safe for
// concurrent use) and the login limiter (locked).
class ApiServer
{
public:
    ApiServer(const ServerConfig &config, Storage &storage);

    // False when the TLS certificate or key could not be loaded.
    bool valid() const { return m_http->is_valid(); }
    // Binds the listening socket; with port 0 the system picks one. Returns
    // the bound port, or -1.
    int bind();
    // Serves until stop() is called (from another thread).
    bool serve();
    void stop();

private:
    void routes();
    // The logged-in user of the request's "itoken", or nothing after
    // answering "401".
    std::optional<std::int64_t> authenticate(const httplib::Request &req, httplib::Response &res);

    void login(const httplib::Request &req, httplib::Response &res);
    void registerUser(const httplib::Request &req, httplib::Response &res);
    void currentUser(const httplib::Request &req, httplib::Response &res);
    void syncIds(const httplib::Request &req, httplib::Response &res);
    void syncVersion(const httplib::Request &req, httplib::Response &res);
    void syncUpload(const httplib::Request &req, httplib::Response &res);
    void syncOne(const httplib::Request &req, httplib::Response &res);
    void syncRemove(const httplib::Request &req, httplib::Response &res);
    void latestVersion(const httplib::Request &req, httplib::Response &res);
    void countStart(const httplib::Request &req, httplib::Response &res);
    void generate(const httplib::Request &req, httplib::Response &res);
    void metrics(const httplib::Request &req, httplib::Response &res);
    // Wraps a handler: names its route for the metrics, and turns a failing
    // database into an error reply for this one request.
    httplib::Server::Handler
    guarded(const char *route,
            std::function<void(const httplib::Request &, httplib::Response &)> handler);

    const ServerConfig &m_config;
    Storage &m_storage;
    LoginLimiter m_limiter;
    ReleaseList m_releases;
    AiBackend m_ai;
    Metrics m_metrics;
    // An httplib::SSLServer when a certificate is configured.
    std::unique_ptr<httplib::Server> m_http;
};
