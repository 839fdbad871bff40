/*
 * Serves HTTP/1.1, with or without TLS, on coroutines that share one io_context, while request
 * handlers run on a separate worker pool. A connection is accepted on its own strand, counted
 * against the limits, taken through the TLS handshake if there is one, and then loops over its
 * requests. A request is read and checked under changing deadlines, copied into an Exchange and
 * passed to the handler; the reply goes out whole or, for an AI answer, in chunks as pieces
 * arrive. The connection counts are shared between threads under a mutex. The order of calls is
 * bind(), then serve(), which blocks until stop() is called from elsewhere.
 */
#include "http_server.h"

#include "ai_stream.h"
#include "reply.h"
#include "request_form.h"
#include "server_log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// Runs `job` on the worker pool and resumes the awaiting coroutine on its
// own executor afterwards.
template<typename Job> asio::awaitable<void> onPool(asio::thread_pool &pool, Job job)
{
    // The coroutine stays suspended until the handler is invoked, so a job may hold references to
    // the coroutine's locals. The job has no way to hand an exception back to the coroutine.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&pool, job = std::move(job)](auto handler) mutable {
            asio::post(pool, [job = std::move(job), handler = std::move(handler)]() mutable {
                job();
                // Fetched before the handler is moved away. For a connection this is its strand,
                // so the coroutine never goes on running on a worker thread.
                const auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
}

// Builds a complete reply as raw text, so it can be written to a plain or a TLS stream without a
// parsed request. A status other than 400 and 413 gets the 503 reason phrase. Content-Length
// counts the bytes of the body, and "Connection: close" holds because the callers close the
// connection afterwards.
std::string refusal(int status, const std::string &code, const std::string &message)
{
    const std::string body = Reply::envelope(false, nullptr, code, message);
    const char *reason = status == 400   ? "Bad Request"
                         : status == 413 ? "Payload Too Large"
                                         : "Service Unavailable";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A HEAD reply carries the Content-Length of the full body but not the body itself.
bool isHead(const httplib::Request &request)
{
    return request.method == "HEAD";
}
} // namespace

// State shared by the coroutines and the workers. The order of members matters on construction:
// the acceptor is built from io, so io has to be declared before it.
struct HttpServer::Impl
{
    // The configuration, metrics and AI backend are kept as references, so the caller must keep
    // them alive as long as the server.
    Impl(const ServerConfig &c, Metrics &m, const AiBackend &a, Handler h)
        : config(c)
        , metrics(m)
        , ai(a)
        , handler(std::move(h))
        , pool(static_cast<std::size_t>(c.threads))
        , acceptor(io)
    {
        // A failed load does not throw; it is remembered in tlsValid, which valid() reports.
        if (config.usesTls()) {
            tls.emplace(asio::ssl::context::tls_server);
            beast::error_code ec;
            // tls_server negotiates the version with the client; these options leave TLS 1.2 and
            // later.
            tls->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            tls->use_certificate_chain_file(config.tlsCertificate, ec);
            // The key is tried only after the certificate has loaded, because a successful second
            // call would clear the first error.
            if (!ec)
                tls->use_private_key_file(config.tlsKey, asio::ssl::context::pem, ec);
            tlsValid = !ec;
        }
    }

    // Counts a new connection in; false when a limit says no.
    bool admit(const std::string &address)
    {
        std::lock_guard lock(countMutex);
        // Looking the address up creates an entry with count 0 if there is none, which is why a
        // refusal has to clean up below.
        int &fromAddress = perAddress[address];
        // With a limit of 2 per address, the third connection finds 2 >= 2 and is refused. A
        // per-address limit of 0 turns that check off; the total limit has no such exception.
        if (total >= config.maxConnections || (config.maxConnectionsPerAddress > 0 &&
                                               fromAddress >= config.maxConnectionsPerAddress)) {
            // Count 0 means the entry was made just now; left in place, refused addresses would
            // pile up in the map.
            if (fromAddress == 0)
                perAddress.erase(address);
            return false;
        }
        ++fromAddress;
        ++total;
        return true;
    }
    // Undoes one successful admit(). It must not run for a refused connection, or the total would
    // fall below the number of open ones.
    void release(const std::string &address)
    {
        std::lock_guard lock(countMutex);
        const auto it = perAddress.find(address);
        // The entry goes with the address's last connection, so the map holds only addresses that
        // are connected.
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
        --total;
    }

    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> connection(tcp::socket socket, std::string address, int port);
    template<typename Stream>
    asio::awaitable<void> requests(Stream &stream, beast::tcp_stream &lowest,
                                   const std::string &address, int port);
    // Returns true when the chunked answer was written to its end, so that the connection can
    // carry another request.
    template<typename Stream>
    asio::awaitable<bool> streamAi(Stream &stream, beast::tcp_stream &lowest, Exchange &exchange,
                                   unsigned version, bool keepAlive);
    asio::awaitable<void> closeGently(beast::tcp_stream &lowest);
    // Answers a request that is not served with an error envelope, counts it
    // and closes the connection.
    template<typename Stream>
    asio::awaitable<void> refuse(Stream &stream, beast::tcp_stream &lowest,
                                 const std::string &address, std::string method, int status,
                                 const std::string &code, const std::string &message);
    void observe(const Exchange &exchange, int status, const std::string &code);

    const ServerConfig &config;
    Metrics &metrics;
    const AiBackend &ai;
    Handler handler;
    // Run by the thread in serve() and by ioThreads - 1 extra ones.
    asio::io_context io;
    // Runs the handlers, which may block, away from the I/O threads.
    asio::thread_pool pool;
    // Stays closed until bind() moves a listening acceptor in; serve() relies on that.
    tcp::acceptor acceptor;
    // Empty means plain HTTP; connection() chooses the kind of stream by it.
    std::optional<asio::ssl::context> tls;
    bool tlsValid = true;
    // Guards perAddress and total: connections run on different strands and so may be counted in
    // and out at the same time.
    std::mutex countMutex;
    std::map<std::string, int> perAddress;
    int total = 0;
};

void HttpServer::Impl::observe(const Exchange &exchange, int status, const std::string &code)
{
    // An exchange whose start is still the default time point was not timed. It counts as 0
    // seconds rather than as the time since the clock's epoch.
    const double seconds =
        exchange.start == Clock::time_point()
            ? 0.0
            : std::chrono::duration<double>(Clock::now() - exchange.start).count();
    metrics.observe(exchange.route, status, code, seconds);
    // Method, path, status and address only: never headers (the token) or
    // bodies (passwords, record contents, questions and answers).
    ServerLog::write(ServerLog::Level::Debug,
                     exchange.request.remote_addr + " " + exchange.request.method + " " +
                         exchange.request.path + " " + std::to_string(status));
}

// Shuts the sending side and reads what the client still sends for a
// moment: closing with unread data makes the kernel reset the connection,
// and the client might lose the reply that says why.
asio::awaitable<void> HttpServer::Impl::closeGently(beast::tcp_stream &lowest)
{
    beast::error_code ec;
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once for the whole loop, not per read, so a client that keeps sending cannot hold the
    // connection beyond two seconds. The 64 MiB cap bounds a fast sender in the same way.
    lowest.expires_after(std::chrono::seconds(2));
    char sink[16384];
    std::size_t drained = 0;
    while (!ec && drained < 64u * 1024 * 1024) {
        // Reads below any TLS layer: the bytes are thrown away, so they need no decrypting. End of
        // stream and time-out both arrive in ec and end the loop.
        drained += co_await lowest.async_read_some(asio::buffer(sink),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    lowest.close();
}

template<typename Stream>
asio::awaitable<void> HttpServer::Impl::refuse(Stream &stream, beast::tcp_stream &lowest,
                                               const std::string &address, std::string method,
                                               int status, const std::string &code,
                                               const std::string &message)
{
    // Only address and method are filled in, so the refusal is logged with an empty path and
    // counted under the Exchange's initial route.
    Exchange refused;
    refused.request.remote_addr = address;
    refused.request.method = std::move(method);
    observe(refused, status, code);
    lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
    beast::error_code ec;
    const std::string reply = refusal(status, code, message);
    // The result is not looked at, as the connection is closed whether or not the reply got
    // through.
    co_await asio::async_write(stream, asio::buffer(reply),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_await closeGently(lowest);
}

asio::awaitable<void> HttpServer::Impl::acceptLoop()
{
    for (;;) {
        beast::error_code ec;
        // Each socket gets a strand of its own. Several threads run io, and the strand keeps the
        // steps of one connection from overlapping.
        tcp::socket socket = co_await acceptor.async_accept(
            asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec) {
            // Out of descriptors, most likely: let connections end first.
            ServerLog::warning("accepting a connection failed: " + ec.message());
            // Without the pause, an error that persists would make this loop spin and flood the
            // log.
            asio::steady_timer pause(io, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // This fails when the client has already gone; only that socket is dropped and accepting
        // goes on.
        const auto remote = socket.remote_endpoint(ec);
        if (ec)
            continue;
        // Small writes, such as the pieces of an AI answer, leave at once instead of waiting to be
        // merged.
        socket.set_option(tcp::no_delay(true), ec);
        // Taken beforehand because the socket is moved within the call below, where the order of
        // evaluating arguments is not fixed.
        const auto executor = socket.get_executor();
        asio::co_spawn(executor,
                       connection(std::move(socket), remote.address().to_string(), remote.port()),
                       asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::connection(tcp::socket socket, std::string address,
                                                   int port)
{
    beast::tcp_stream lowest(std::move(socket));
    beast::error_code ec;
    if (!admit(address)) {
        ServerLog::write(ServerLog::Level::Debug, address + " refused: too many connections");
        lowest.expires_after(std::chrono::seconds(5));
        const std::string reply =
            refusal(503, Reply::kUnavailable, "too many connections; try again later");
        co_await asio::async_write(lowest, asio::buffer(reply),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_await closeGently(lowest);
        co_return;
    }
    // Gives the slot back on every way out, including exceptions. It is created only after admit()
    // has said yes, which keeps the counts paired.
    struct Admitted
    {
        Impl *impl;
        std::string address;
        ~Admitted() { impl->release(address); }
    } admitted{this, address};

    // The coroutine is spawned detached, which discards exceptions; without this catch a failure
    // would leave no trace in the log.
    try {
        if (!tls) {
            co_await requests(lowest, lowest, address, port);
            co_return;
        }
        // The TLS stream takes the socket over, so from here on deadlines must be set on its
        // lowest layer and no longer on the moved-from variable.
        beast::ssl_stream<beast::tcp_stream> secure(std::move(lowest), *tls);
        // The handshake gets the same time as a request's headers, so a silent client cannot keep
        // its slot.
        beast::get_lowest_layer(secure).expires_after(
            std::chrono::seconds(config.headerTimeoutSeconds));
        co_await secure.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        co_await requests(secure, beast::get_lowest_layer(secure), address, port);
    } catch (const std::exception &e) {
        ServerLog::error("connection from " + address + " failed: " + e.what());
    }
}

template<typename Stream>
asio::awaitable<void> HttpServer::Impl::requests(Stream &stream, beast::tcp_stream &lowest,
                                                 const std::string &address, int port)
{
    beast::error_code ec;
    // Refers to ec, so each operation awaited with this token overwrites the previous result; ec
    // has to be checked before the next one.
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    // The 64 KiB on top leave room for what surrounds a record in the body. A maxRecordSize of
    // 1048576 gives a limit of 1114112 bytes.
    const std::size_t bodyLimit = config.maxRecordSize + 64 * 1024;
    // Lives across requests: a read may already bring in the start of the next one, which must not
    // be lost. In that case the idle wait below is skipped.
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        // Between requests the connection may idle; once a request has
        // begun (and for the first one, once the connection is open), its
        // headers must be complete within the header time-out.
        if (buffer.size() == 0 && !first) {
            lowest.expires_after(std::chrono::seconds(config.idleTimeoutSeconds));
            // Waits for the first bytes only, so that the shorter header deadline starts when a
            // request does. An idle time-out or a closed connection ends the loop without a reply.
            const std::size_t got = co_await stream.async_read_some(buffer.prepare(4096), token);
            if (ec)
                co_return;
            buffer.commit(got);
        }
        first = false;
        lowest.expires_after(std::chrono::seconds(config.headerTimeoutSeconds));
        http::request_parser<http::string_body> parser;
        // Headers beyond 16 KiB make the parser fail, which ends in the 400 reply below.
        parser.header_limit(16 * 1024);
        parser.body_limit(bodyLimit);
        co_await http::async_read_header(stream, buffer, parser, token);
        // The parser can report this from the declared Content-Length alone, before any of the
        // body is read.
        if (ec == http::error::body_limit) {
            co_await refuse(stream, lowest, address, std::string(parser.get().method_string()), 413,
                            Reply::kTooLarge, "the request body is too large");
            co_return;
        }
        // The client has left or took too long before its headers were complete, so no reply is
        // sent.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::eof ||
            ec == asio::error::connection_reset)
            co_return;
        // A message whose length could be read two ways is refused: a proxy
        // in front might have read it the other way (request smuggling).
        bool ambiguous = false;
        if (!ec) {
            const auto &header = parser.get();
            std::optional<std::string> length;
            for (const auto &field : header) {
                if (field.name() != http::field::content_length)
                    continue;
                // The values are compared as text: "5" and "7" are ambiguous, while "5" twice
                // passes this check. A length next to Transfer-Encoding is ambiguous whatever its
                // value.
                if (length && *length != std::string(field.value()))
                    ambiguous = true;
                length = std::string(field.value());
            }
            if (length && header.count(http::field::transfer_encoding) > 0)
                ambiguous = true;
        }
        if (ec || ambiguous) {
            // The method is given as "?" because a malformed request may not have a readable one.
            co_await refuse(stream, lowest, address, "?", 400, Reply::kBadRequest,
                            "the request is malformed or ambiguous");
            co_return;
        }
        // A chunked body declares no length; its size is checked while it is read.
        const auto declared = parser.content_length();
        if (declared && *declared > bodyLimit) {
            co_await refuse(stream, lowest, address, std::string(parser.get().method_string()), 413,
                            Reply::kTooLarge, "the request body is too large");
            co_return;
        }
        // The client is holding its body back until told to go on. This comes after the size
        // checks, so an oversized body is refused before it is sent.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
            co_await asio::async_write(stream, asio::buffer(kContinue), token);
            if (ec)
                co_return;
        }

        // The body: every byte buys time at the minimum rate, after a grace
        // period as long as the header time-out. A client that trickles
        // slower runs out of time and is cut.
        const auto bodyStart = Clock::now();
        std::size_t received = 0;
        // A request without a body is done once its headers are read and skips the loop.
        while (!parser.is_done()) {
            // The deadline is counted from bodyStart, so a read does not restart the clock. With a
            // 10 s header time-out and a minimum of 1000 bytes per second, 5000 bytes received
            // give 5000 * 1000 / 1000 = 5000 ms, so the limit is 15 s after the start. The
            // configured rate must not be 0, as it is the divisor.
            lowest.expires_at(
                bodyStart + std::chrono::seconds(config.headerTimeoutSeconds) +
                std::chrono::milliseconds(std::uint64_t(received) * 1000 /
                                          std::uint64_t(config.bodyMinBytesPerSecond)));
            received += co_await http::async_read_some(stream, buffer, parser, token);
            // Reached by bodies that grow past the limit without having declared it.
            if (ec == http::error::body_limit) {
                co_await refuse(stream, lowest, address, std::string(parser.get().method_string()),
                                413, Reply::kTooLarge, "the request body is too large");
                co_return;
            }
            if (ec) {
                if (ec == beast::error::timeout)
                    ServerLog::write(ServerLog::Level::Debug,
                                     address + " cut: the request body came too slowly");
                co_return;
            }
        }

        auto message = parser.release();
        const unsigned version = message.version();
        const bool keepAlive = message.keep_alive();
        Exchange exchange;
        httplib::Request &request = exchange.request;
        request.method = std::string(message.method_string());
        request.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
        request.remote_addr = address;
        request.remote_port = port;
        for (const auto &field : message)
            request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        request.body = std::move(message.body());
        // The target reaches the request only through this call; headers and body are already in
        // place by then.
        RequestForm::fill(std::string(message.target()), &request);

        // Routing, database and password hashing run on the workers; the
        // I/O threads go on serving other connections meanwhile.
        co_await onPool(pool, [this, &exchange] { handler(exchange); });

        if (exchange.streamsAi) {
            // The stream has sent its own headers and recorded its own metrics, so the ordinary
            // reply below must be skipped. A false result means the chunked answer was not
            // finished, and the connection cannot be reused.
            if (!co_await streamAi(stream, lowest, exchange, version, keepAlive) || !keepAlive) {
                co_await closeGently(lowest);
                co_return;
            }
            continue;
        }

        const httplib::Response &answer = exchange.response;
        // A handler that sets no positive status gets 200.
        http::response<http::string_body> reply{
            static_cast<http::status>(answer.status > 0 ? answer.status : 200), version};
        // set() replaces an earlier field of the same name, so of a repeated header only the last
        // value is sent.
        for (const auto &[name, value] : answer.headers)
            reply.set(name, value);
        reply.keep_alive(keepAlive);
        // Taken before the body is moved out, since answer refers to the same response. HEAD needs
        // it too: its body stays behind but the length is still announced.
        const std::size_t length = answer.body.size();
        if (!isHead(request))
            reply.body() = std::move(exchange.response.body);
        reply.content_length(length);
        // Counted as handed over, so a scrape right after the reply sees it.
        observe(exchange, reply.result_int(), exchange.code);
        lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
        co_await http::async_write(stream, reply, token);
        if (ec)
            co_return;
        if (!keepAlive) {
            co_await closeGently(lowest);
            co_return;
        }
    }
}

template<typename Stream>
asio::awaitable<bool> HttpServer::Impl::streamAi(Stream &stream, beast::tcp_stream &lowest,
                                                 Exchange &exchange, unsigned version,
                                                 bool keepAlive)
{
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    http::response<http::empty_body> head{http::status::ok, version};
    head.set(http::field::content_type, "text/plain; charset=utf-8");
    head.keep_alive(keepAlive);
    // The length of the answer is unknown when the headers leave, so chunks mark where it ends.
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
    // Sends the headers alone; emit then writes each piece to the stream as a chunk of its own.
    co_await http::async_write_header(stream, serializer, token);
    if (ec)
        co_return false;

    // Turns false once a write to the client fails; nothing more is sent after that.
    bool listening = true;
    // Pieces go out as they come in.
    const AiStream::Emit emit = [&](const std::string &piece) -> asio::awaitable<bool> {
        beast::error_code writeError;
        // Renewed for each piece: a long answer may take longer than the send time-out in total,
        // but no single write may.
        lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)),
                                   asio::redirect_error(asio::use_awaitable, writeError));
        listening = !writeError;
        co_return listening;
    };
    const std::string why = co_await AiStream::run(ai, exchange.aiType, exchange.aiPrompt, emit);
    // An empty reason means the answer is complete. Status 200 has already gone out, so a failure
    // can only be told as text inside the answer.
    if (!why.empty()) {
        // The reason only: never the question or the answer.
        ServerLog::warning("AI answer for " + exchange.request.remote_addr + " ended: " + why);
        metrics.countFailure("ai");
        if (listening)
            co_await emit("\n\n[The AI answer ended early: " + why + ".]\n");
    }
    // Without the last chunk the client can tell that the answer was cut off.
    if (!listening)
        co_return false;
    lowest.expires_after(std::chrono::seconds(config.sendTimeoutSeconds));
    co_await asio::async_write(stream, http::make_chunk_last(), token);
    observe(exchange, 200, exchange.code);
    co_return !ec;
}

HttpServer::HttpServer(const ServerConfig &config, Metrics &metrics, const AiBackend &ai,
                       Handler handler)
    : m_impl(std::make_unique<Impl>(config, metrics, ai, std::move(handler)))
{}

HttpServer::~HttpServer()
{
    // Lets queued and running jobs finish first, because they use exchanges that live in suspended
    // coroutines. After serve() has joined the pool, this has nothing left to wait for.
    m_impl->pool.join();
}

bool HttpServer::valid() const
{
    return m_impl->tlsValid;
}

int HttpServer::bind()
{
    Impl &d = *m_impl;
    beast::error_code ec;
    tcp::resolver resolver(d.io);
    const auto endpoints = resolver.resolve(
        d.config.listenAddress, std::to_string(d.config.listenPort), tcp::resolver::passive, ec);
    if (ec)
        return -1;
    // A host name may resolve to several addresses; the first one that opens, binds and listens is
    // used, and the others are not tried.
    for (const auto &entry : endpoints) {
        tcp::acceptor acceptor(d.io);
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
        // Lets a restarted server take its port again while old connections are still winding down
        // in the kernel.
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            continue;
        // Asked of the socket, not the configuration, since a configured port of 0 means the
        // system has picked one.
        const int port = acceptor.local_endpoint(ec).port();
        if (ec)
            continue;
        // Moved in only when every step has worked. A failed candidate closes at the end of its
        // round and leaves d.acceptor closed.
        d.acceptor = std::move(acceptor);
        return port;
    }
    return -1;
}

bool HttpServer::serve()
{
    Impl &d = *m_impl;
    // bind() has not been called or has failed.
    if (!d.acceptor.is_open())
        return false;
    // Spawned before run(), which would return at once with no work to do.
    asio::co_spawn(d.io, d.acceptLoop(), asio::detached);
    std::vector<std::thread> extra;
    // Counts from 1 because the calling thread runs io as well: ioThreads of 4 starts 3 extra
    // threads, and 1 starts none.
    for (int i = 1; i < d.config.ioThreads; ++i)
        extra.emplace_back([&d] { d.io.run(); });
    d.io.run();
    for (auto &thread : extra)
        thread.join();
    // Work already on the workers finishes before the connections waiting
    // for it are torn down.
    d.pool.join();
    // Neither io nor the pool is restarted, so a server object serves only once.
    return true;
}

void HttpServer::stop()
{
    // Returns at once and may be called from another thread. Coroutines stay suspended where they
    // are; the waiting for threads and workers happens in serve().
    m_impl->io.stop();
}
