/*
 * Collects request counts, latencies and failures in maps behind one mutex and writes them out as
 * Prometheus text. observe feeds the request counter and the histogram of the route, countFailure
 * feeds the failure counters, and render reads them all under the same lock. The record and start
 * counts are not held here: the caller passes them to render.
 */
#include "metrics.h"

#include <cstdio>
#include <sstream>
#include <tuple>

namespace {
std::string number(double value)
{
    // Six significant digits without trailing zeros, so 10.0 prints as "10"; even the longest
    // exponent form fits the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}
} // namespace

void Metrics::observe(const std::string &route, int status, const std::string &code, double seconds)
{
    std::lock_guard lock(m_mutex);
    ++m_requests[{route, status, code}];
    Latency &latency = m_latency[route];
    ++latency.count;
    latency.sum += seconds;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        // Buckets are cumulative, as the format requires: 0.03 seconds raises 0.05 and each larger
        // bound, while 12 seconds raises none and shows only in "+Inf", which render prints from
        // count.
        if (seconds <= kBuckets[i])
            ++latency.buckets[i];
    }
    // A storage failure that is also answered with a 5xx status can thus appear under both kinds.
    if (status >= 500)
        ++m_failures["server"];
}

void Metrics::countFailure(const std::string &kind)
{
    std::lock_guard lock(m_mutex);
    ++m_failures[kind];
}

std::string Metrics::render(std::int64_t liveRecords,
                            const std::vector<std::pair<int, std::int64_t>> &starts) const
{
    std::ostringstream out;
    std::lock_guard lock(m_mutex);
    out << "# HELP kestrun_http_requests_total Requests answered, by route, HTTP status and "
           "reply code.\n"
           "# TYPE kestrun_http_requests_total counter\n";
    for (const auto &[key, count] : m_requests) {
        const auto &[route, status, code] = key;
        // Label values are written as they are, so routes and codes must not contain quotes,
        // backslashes or line breaks.
        out << "kestrun_http_requests_total{route=\"" << route << "\",status=\"" << status
            << "\",code=\"" << code << "\"} " << count << "\n";
    }
    out << "# HELP kestrun_http_request_duration_seconds Time from routing to the last byte "
           "of the reply.\n"
           "# TYPE kestrun_http_request_duration_seconds histogram\n";
    for (const auto &[route, latency] : m_latency) {
        const std::string label = "route=\"" + route + "\"";
        for (std::size_t i = 0; i < kBuckets.size(); ++i)
            out << "kestrun_http_request_duration_seconds_bucket{" << label << ",le=\""
                << number(kBuckets[i]) << "\"} " << latency.buckets[i] << "\n";
        out << "kestrun_http_request_duration_seconds_bucket{" << label << ",le=\"+Inf\"} "
            << latency.count << "\n"
            << "kestrun_http_request_duration_seconds_sum{" << label << "} " << number(latency.sum)
            << "\n"
            << "kestrun_http_request_duration_seconds_count{" << label << "} " << latency.count
            << "\n";
    }
    out << "# HELP kestrun_errors_total Failures: server (HTTP 5xx replies), storage (database "
           "errors), ai (AI answers that ended early).\n"
           "# TYPE kestrun_errors_total counter\n";
    // The fixed list prints each kind as 0 before its first failure. A new kind passed to
    // countFailure stays out of the output until it is added here.
    for (const char *kind : {"ai", "server", "storage"}) {
        const auto it = m_failures.find(kind);
        out << "kestrun_errors_total{kind=\"" << kind << "\"} "
            << (it == m_failures.end() ? 0 : it->second) << "\n";
    }
    out << "# HELP kestrun_records_stored Live sync records in the database (all server "
           "processes).\n"
           "# TYPE kestrun_records_stored gauge\n"
           "kestrun_records_stored "
        << liveRecords << "\n";
    out << "# HELP kestrun_client_starts_total Application starts reported, by platform code "
           "(all server processes).\n"
           "# TYPE kestrun_client_starts_total counter\n";
    for (const auto &[platform, count] : starts)
        out << "kestrun_client_starts_total{platform=\"" << platform << "\"} " << count << "\n";
    return out.str();
}
