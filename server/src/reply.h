#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>

// The envelope every reply carries: {"success", "data", "code", "message"}.
// Refusals the client handles (not logged in, bad input, conflicts) travel
// with HTTP 200 and their code in "code"; the client reacts to the text
// "401" there, not to the HTTP status.
namespace Reply {
using Json = nlohmann::ordered_json;

inline constexpr const char *kOk = "200";
inline constexpr const char *kBadRequest = "400";
inline constexpr const char *kNotLoggedIn = "401";
inline constexpr const char *kForbidden = "403";
inline constexpr const char *kNotFound = "404";
inline constexpr const char *kConflict = "409";
inline constexpr const char *kGone = "410";
inline constexpr const char *kTooLarge = "413";
inline constexpr const char *kTooManyAttempts = "429";
inline constexpr const char *kServerError = "500";
// The account holds as much as the server lets one account keep.
inline constexpr const char *kQuotaExceeded = "507";
inline constexpr const char *kUnavailable = "503";

std::string envelope(bool success, const Json &data, const std::string &code,
                     const std::string &message);
void ok(httplib::Response &res, const Json &data);
void fail(httplib::Response &res, const std::string &code, const std::string &message,
          int httpStatus = 200, const Json &data = nullptr);
// The code of the last envelope this thread wrote, cleared by reading; ""
// when none was written (a streamed reply).
std::string takeLastCode();
} // namespace Reply
