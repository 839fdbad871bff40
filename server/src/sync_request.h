#pragma once

#include "storage.h"

#include <string>

// Checks of what a client sends to the sync endpoints. Each returns an empty
// text when the input is acceptable, else the reason for the error reply.
namespace SyncRequest {
// hosts 0, keys 1, commands 2, groups 3, the sync password's check 4
inline constexpr int kMaxType = 4;
// The account's random salt for the clients' key derivation: made by the
// server (GET /syncs/salt), never uploaded.
inline constexpr int kSaltType = 5;
inline constexpr const char *kSaltId = "sync-salt";

// Record ids are the clients' UUIDs; anything outside letters, digits, "-"
// and "_" (quotes, separators, dots) is refused before it reaches a query or
// a log line.
std::string checkId(const std::string &id);
std::string parseType(const std::string &text, int *type);
// The JSON body of an upload: {"id", "type", "content", "version"}.
std::string parseUpload(const std::string &body, std::size_t maxRecordSize, SyncRecord *out,
                        bool *tooLarge);
} // namespace SyncRequest
