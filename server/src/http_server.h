#pragma once

#include "ai_backend.h"
#include "metrics.h"
#include "server_config.h"

#include <chrono>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

// The HTTP/1.1 transport of kestrun-server, event-driven: every connection
// is a coroutine on a few I/O threads, so an idle or slow client costs a
// socket and some memory, never a thread. Routing and database work run on
// a bounded worker pool; AI answers are relayed by the I/O threads as the
// backend sends them. The transport enforces the connection limits and
// time-outs of the configuration and refuses ambiguous message framing.
class HttpServer
{
public:
    // One request as the routes see it, and what they answered.
    struct Exchange
    {
        httplib::Request request;
        httplib::Response response;
        // Filled by the handler: the route pattern for the metrics, the
        // envelope code, and when routing started.
        const char *route = "unmatched";
        std::string code;
        std::chrono::steady_clock::time_point start;
        // Set when the reply is an AI answer to stream (type and question).
        bool streamsAi = false;
        int aiType = 0;
        std::string aiPrompt;
    };
    // Runs on a worker thread; must not throw.
    using Handler = std::function<void(Exchange &)>;

    HttpServer(const ServerConfig &config, Metrics &metrics, const AiBackend &ai, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // False when the TLS certificate or key could not be loaded.
    bool valid() const;
    // Binds the listening socket; with port 0 the system picks one. Returns
    // the bound port, or -1.
    int bind();
    // Serves until stop() is called (from another thread).
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
