#pragma once

#include "ai_backend.h"
#include "http_server.h"
#include "login_limiter.h"
#include "metrics.h"
#include "release_list.h"
#include "server_config.h"
#include "storage.h"

#include <functional>
#include <httplib.h>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

// The cloud API over HTTP: accounts, sync records, the update check and the
// AI exchange. Requests are routed on the transport's worker pool;
// everything they share is the storage (safe for concurrent use), the login
// limiter and the metrics (locked).
class ApiServer
{
public:
    ApiServer(const ServerConfig &config, Storage &storage);

    // False when the TLS certificate or key could not be loaded.
    bool valid() const { return m_http->valid(); }
    // Binds the listening socket; with port 0 the system picks one. Returns
    // the bound port, or -1.
    int bind();
    // Serves until stop() is called (from another thread).
    bool serve();
    void stop();

private:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    struct Route
    {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    void routes();
    void add(const char *method, const char *pattern, Handler handler);
    // Routes one request and answers it (on a worker thread).
    void handle(HttpServer::Exchange &exchange);
    // The logged-in user of the request's "itoken", or nothing after
    // answering "401".
    std::optional<std::int64_t> authenticate(const httplib::Request &req, httplib::Response &res);

    void login(const httplib::Request &req, httplib::Response &res);
    void registerUser(const httplib::Request &req, httplib::Response &res);
    void currentUser(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void health(const httplib::Request &req, httplib::Response &res);
    void syncWipe(const httplib::Request &req, httplib::Response &res);
    void syncSalt(const httplib::Request &req, httplib::Response &res);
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
    Handler guarded(const char *route, Handler handler);

    const ServerConfig &m_config;
    Storage &m_storage;
    LoginLimiter m_limiter;
    ReleaseList m_releases;
    AiBackend m_ai;
    Metrics m_metrics;
    std::vector<Route> m_routes;
    std::unique_ptr<HttpServer> m_http;
};
