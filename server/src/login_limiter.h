#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// Counts failed logins per account name and per client address over a
// sliding window; either count at its limit refuses further attempts until
// the oldest failure leaves the window. Kept in memory: each server process
// counts on its own.
class LoginLimiter
{
public:
    LoginLimiter(int maxPerAccount, int maxPerAddress, int windowSeconds);

    // 0 when an attempt may go ahead, otherwise the seconds until it may.
    std::int64_t secondsUntilAllowed(const std::string &account, const std::string &address,
                                     std::int64_t now);
    void recordFailure(const std::string &account, const std::string &address, std::int64_t now);
    void recordSuccess(const std::string &account);

private:
    using Failures = std::unordered_map<std::string, std::deque<std::int64_t>>;
    std::int64_t wait(Failures &failures, const std::string &key, int limit, std::int64_t now);
    void prune(Failures &failures, std::int64_t now);

    int m_maxPerAccount;
    int m_maxPerAddress;
    int m_windowSeconds;
    std::mutex m_mutex;
    Failures m_byAccount;
    Failures m_byAddress;
};
