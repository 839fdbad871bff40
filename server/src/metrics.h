#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Counters for GET /metrics, in the Prometheus text format. Request threads
// record into it at once; the lock is held only for a few additions.
class Metrics
{
public:
    // One answered request: its route pattern (never the raw path, which
    // holds record ids), HTTP status, envelope code ("" when the reply had
    // none) and time from routing to the last byte.
    void observe(const std::string &route, int status, const std::string &code, double seconds);
    // A failure behind a request: "storage" or "ai".
    void countFailure(const std::string &kind);

    std::string render(std::int64_t liveRecords,
                       const std::vector<std::pair<int, std::int64_t>> &starts) const;

private:
    static constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                        0.5,   1.0,  2.5,   5.0,  10.0};
    struct Latency
    {
        std::array<std::uint64_t, kBuckets.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0;
    };

    mutable std::mutex m_mutex;
    std::map<std::tuple<std::string, int, std::string>, std::uint64_t> m_requests;
    std::map<std::string, Latency> m_latency;
    std::map<std::string, std::uint64_t> m_failures;
};
