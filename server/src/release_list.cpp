/*
 * Answers which release to offer a platform by reading a JSON file afresh at each call. latest()
 * walks the list in file order, checks an entry's fields before using them and keeps the highest
 * versNum. A missing file gives an empty result alone, while a malformed one also fills error.
 */
#include "release_list.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

ReleaseList::ReleaseList(std::string path)
    : m_path(std::move(path))
{}

std::optional<Release> ReleaseList::latest(int platform, std::string *error) const
{
    std::ifstream in(m_path);
    // No file is a server that publishes nothing yet, not a fault.
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // test catches together with a non-list.
    const auto list = nlohmann::json::parse(text.str(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        *error = m_path + ": expected a JSON list of releases";
        return std::nullopt;
    }
    std::optional<Release> newest;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto &entry = list[i];
        const std::string where = m_path + ": release " + std::to_string(i + 1);
        if (!entry.is_object() || !entry.contains("platform") ||
            !entry["platform"].is_number_integer() || !entry.contains("versNum") ||
            !entry["versNum"].is_number_integer()) {
            *error = where + " needs whole numbers \"platform\" and \"versNum\"";
            return std::nullopt;
        }
        // These checks run before the platform filter, so a bad entry fails the question for other
        // platforms too.
        for (const char *key : {"downUrl", "note", "createAt"}) {
            if (!entry.contains(key) || !entry[key].is_string()) {
                *error = where + " needs the text \"" + key + "\"";
                return std::nullopt;
            }
        }
        if (entry["platform"].get<int>() != platform)
            continue;
        const auto versNum = entry["versNum"].get<std::int64_t>();
        // On a tie the earlier entry stays: versNum 5, 7, 7 yields the second entry.
        if (newest && newest->versNum >= versNum)
            continue;
        newest = Release{platform, versNum, entry["downUrl"].get<std::string>(),
                         entry["note"].get<std::string>(), entry["createAt"].get<std::string>()};
    }
    return newest;
}
