#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The application releases the operator publishes: a JSON file, read at
// each question so that an edited list applies without a restart.
//
//   [{"platform": 0, "versNum": 5, "downUrl": "https://…/setup-1.0.5.exe",
//     "note": "What changed", "createAt": "2026-12-01"}, …]
//
// Several entries for one platform may stay in the file; the highest
// "versNum" is the one offered.
struct Release
{
    int platform = 0;
    std::int64_t versNum = 0;
    std::string downUrl;
    std::string note;
    std::string createAt;
};

class ReleaseList
{
public:
    explicit ReleaseList(std::string path);

    // The newest release for the platform; nothing when the list has none
    // for it (or no list exists). A list that cannot be read or understood
    // fills `error` instead.
    std::optional<Release> latest(int platform, std::string *error) const;

private:
    std::string m_path;
};
