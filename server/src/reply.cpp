/*
 * Builds the JSON envelope of a reply and remembers its code per thread. ok() and fail() fill the
 * response first and then store the code; takeLastCode() hands it out once and must run on the
 * thread that wrote the reply.
 */
#include "reply.h"

#include <utility>

namespace Reply {
namespace {
thread_local std::string t_lastCode;
}

std::string takeLastCode()
{
    // Emptying the slot keeps a later reply without an envelope on this thread from reporting an
    // old code.
    return std::exchange(t_lastCode, std::string());
}

std::string envelope(bool success, const Json &data, const std::string &code,
                     const std::string &message)
{
    Json body;
    body["success"] = success;
    body["data"] = data;
    body["code"] = code;
    body["message"] = message;
    // Invalid UTF-8 from a client (an echoed name, say) must not make the
    // reply itself fail.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ok(httplib::Response &res, const Json &data)
{
    res.status = 200;
    res.set_content(envelope(true, data, kOk, ""), "application/json; charset=utf-8");
    t_lastCode = kOk;
}

void fail(httplib::Response &res, const std::string &code, const std::string &message,
          int httpStatus, const Json &data)
{
    res.status = httpStatus;
    res.set_content(envelope(false, data, code, message), "application/json; charset=utf-8");
    t_lastCode = code;
}
} // namespace Reply
