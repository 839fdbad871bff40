#include "ai_stream.h"

// Asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 takes the frame's release for a mismatched one (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <openssl/ssl.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
template<typename Stream>
asio::awaitable<std::string> exchange(Stream &stream, beast::tcp_stream &lowest,
                                      const AiBackend &ai, const AiBackend::Outgoing &out,
                                      const AiStream::Emit &emit)
{
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    http::request<http::string_body> request{http::verb::post, out.target, 11};
    request.set(http::field::host, out.host);
    for (const auto &[name, value] : out.headers)
        request.set(name, value);
    request.body() = out.body;
    request.prepare_payload();
    lowest.expires_after(std::chrono::seconds(30));
    co_await http::async_write(stream, request, token);
    if (ec)
        co_return "the AI backend ended its answer early";

    // Between two pieces of the answer, not for the whole of it: a long
    // answer is fine, a silent backend is not.
    const auto silence = std::chrono::seconds(ai.timeoutSeconds());
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // No limit, but not boost::none: Boost 1.74 compares a length with an
    // empty optional as larger and refuses every body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    lowest.expires_after(silence);
    co_await http::async_read_header(stream, buffer, parser, token);
    if (ec)
        co_return "the AI backend did not answer in time";
    const unsigned status = parser.get().result_int();
    if (status != 200)
        co_return "the AI backend answered with HTTP status " + std::to_string(status);

    AiBackend::Decoder decoder = ai.decoder();
    char piece[8192];
    while (!parser.is_done()) {
        parser.get().body().data = piece;
        parser.get().body().size = sizeof piece;
        lowest.expires_after(silence);
        // Whatever has arrived, not a full buffer: a backend that pauses
        // mid-answer must not hold back the pieces it already sent.
        co_await http::async_read_some(stream, buffer, parser, token);
        if (ec == http::error::need_buffer)
            ec = {};
        const std::size_t length = sizeof piece - parser.get().body().size;
        for (AiBackend::Step &step : decoder.feed(std::string_view(piece, length))) {
            if (!step.error.empty())
                co_return step.error;
            if (!step.text.empty() && !co_await emit(step.text))
                co_return "the client went away";
            if (step.done)
                co_return std::string();
        }
        if (ec)
            co_return "the AI backend stopped answering";
    }
    co_return "the AI backend ended its answer early";
}
} // namespace

asio::awaitable<std::string> AiStream::run(const AiBackend &ai, int type, const std::string &prompt,
                                           Emit emit)
{
    if (!ai.configured())
        co_return "AI backend not configured";
    const auto executor = co_await asio::this_coro::executor;
    const AiBackend::Outgoing out = ai.request(type, prompt);
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    tcp::resolver resolver(executor);
    const auto endpoints = co_await resolver.async_resolve(out.host, out.port, token);
    if (ec)
        co_return "the AI backend is unreachable";
    beast::tcp_stream connection(executor);
    connection.expires_after(std::chrono::seconds(10));
    co_await connection.async_connect(endpoints, token);
    if (ec)
        co_return "the AI backend is unreachable";
    connection.socket().set_option(tcp::no_delay(true), ec);
    if (!out.tls)
        co_return co_await exchange(connection, connection, ai, out, emit);

    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> secure(std::move(connection), context);
    secure.set_verify_callback(asio::ssl::host_name_verification(out.host));
    // The name the backend's certificate is chosen by (SNI).
    SSL_set_tlsext_host_name(secure.native_handle(), out.host.c_str());
    beast::get_lowest_layer(secure).expires_after(std::chrono::seconds(10));
    co_await secure.async_handshake(asio::ssl::stream_base::client, token);
    if (ec)
        co_return "the AI backend's TLS connection failed";
    co_return co_await exchange(secure, beast::get_lowest_layer(secure), ai, out, emit);
}
