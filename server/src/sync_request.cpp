/*
 * Turns what a client sends into checked values: a record id, a record type from a path, or a
 * whole upload body as a SyncRecord. A check stops at the first rule that is broken and returns
 * its reason. parseUpload runs the same checkId on the id it finds, and it builds the record in a
 * local that is moved to *out after the last check, so a refused body leaves the caller's record
 * as it was.
 */
#include "sync_request.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace SyncRequest {
std::string checkId(const std::string &id)
{
    if (id.empty() || id.size() > 64)
        return "the record id must have 1 to 64 characters";
    // The bytes are read as unsigned because std::isalnum is undefined for the negative values a
    // plain char can give for non-ASCII text.
    for (unsigned char c : id) {
        if (!std::isalnum(c) && c != '-' && c != '_')
            return "the record id may hold only letters, digits, - and _";
    }
    return {};
}

std::string parseType(const std::string &text, int *type)
{
    int parsed = -1;
    // from_chars stops at the first character it cannot use, so `end` must be at the end of the
    // text: "2x" yields 2 but is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < 0 || parsed > kMaxType)
        return "unknown record type (expected 0 to 4)";
    *type = parsed;
    return {};
}

std::string parseUpload(const std::string &body, std::size_t maxRecordSize, SyncRecord *out,
                        bool *tooLarge)
{
    *tooLarge = false;
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded())
        return "the body is not valid JSON";
    if (!json.is_object())
        return "the body must be a JSON object";
    const auto id = json.find("id");
    const auto type = json.find("type");
    const auto content = json.find("content");
    const auto version = json.find("version");
    if (id == json.end() || type == json.end() || content == json.end() || version == json.end())
        return "the body needs \"id\", \"type\", \"content\" and \"version\"";
    if (!id->is_string())
        return "\"id\" must be text";
    if (!type->is_number_integer())
        return "\"type\" must be a whole number";
    if (!content->is_string())
        return "\"content\" must be text";
    if (!version->is_number_integer())
        return "\"version\" must be a whole number";
    SyncRecord r;
    r.id = id->get<std::string>();
    if (std::string why = checkId(r.id); !why.empty())
        return why;
    const auto typeValue = type->get<std::int64_t>();
    if (typeValue < 0 || typeValue > kMaxType)
        return "unknown record type (expected 0 to 4)";
    r.type = static_cast<int>(typeValue);
    // A number above INT64_MAX is held as unsigned and would turn negative in the signed read
    // below, giving the wrong reason for the refusal.
    if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX)
        return "\"version\" is out of range";
    r.version = version->get<std::int64_t>();
    if (r.version < 0)
        return "\"version\" must not be negative";
    r.content = content->get<std::string>();
    if (r.content.size() > maxRecordSize) {
        *tooLarge = true;
        return "the record is larger than this server accepts (" +
               std::to_string(r.content.size()) + " bytes; at most " +
               std::to_string(maxRecordSize) + ")";
    }
    r.status = kLiveStatus;
    *out = std::move(r);
    return {};
}
} // namespace SyncRequest
