#pragma once

#include "ai_backend.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

// One AI exchange with the backend, asynchronous on the caller's executor:
// the request goes out, and each piece of the answer is handed to `emit`
// as it arrives; the next is read only once `emit` is done, so a slow
// listener slows the backend rather than filling memory.
class AiStream
{
public:
    // Returns false when nobody listens any more.
    using Emit = std::function<boost::asio::awaitable<bool>(const std::string &)>;

    // Empty after a complete answer, otherwise why it ended (safe to show
    // and to log: no prompt, answer or key).
    static boost::asio::awaitable<std::string> run(const AiBackend &ai, int type,
                                                   const std::string &prompt, Emit emit);
};
