/*
 * Turns the times of failed logins into a waiting time. recordFailure appends the time to one
 * queue for the account and one for the address, and secondsUntilAllowed drops what has left the
 * window and returns the longer of the two waits. recordSuccess clears the account's queue but not
 * the address's. The public methods take the one mutex, and the private helpers rely on it being
 * held.
 */
#include "login_limiter.h"

#include <algorithm>
#include <cctype>

namespace {
// Names are matched case-insensitively at login, so the count must be too.
std::string folded(const std::string &account)
{
    std::string key = account;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Keeps a flood of made-up names from growing the maps without bound.
constexpr std::size_t kMaxKeys = 100000;
} // namespace

LoginLimiter::LoginLimiter(int maxPerAccount, int maxPerAddress, int windowSeconds)
    : m_maxPerAccount(maxPerAccount)
    , m_maxPerAddress(maxPerAddress)
    , m_windowSeconds(windowSeconds)
{}

std::int64_t LoginLimiter::wait(Failures &failures, const std::string &key, int limit,
                                std::int64_t now)
{
    auto it = failures.find(key);
    if (it == failures.end())
        return 0;
    auto &times = it->second;
    // Relies on times being appended in rising order, oldest first. With a window of 60, a failure
    // at 100 still counts at 159 and is dropped at 160.
    while (!times.empty() && times.front() + m_windowSeconds <= now)
        times.pop_front();
    if (static_cast<int>(times.size()) < limit)
        return 0;
    return times.front() + m_windowSeconds - now;
}

void LoginLimiter::prune(Failures &failures, std::int64_t now)
{
    if (failures.size() < kMaxKeys)
        return;
    for (auto it = failures.begin(); it != failures.end();) {
        // The newest failure is at the back, so once it has expired the whole queue has.
        if (it->second.empty() || it->second.back() + m_windowSeconds <= now)
            it = failures.erase(it);
        else
            ++it;
    }
}

std::int64_t LoginLimiter::secondsUntilAllowed(const std::string &account,
                                               const std::string &address, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    return std::max(wait(m_byAccount, folded(account), m_maxPerAccount, now),
                    wait(m_byAddress, address, m_maxPerAddress, now));
}

void LoginLimiter::recordFailure(const std::string &account, const std::string &address,
                                 std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    prune(m_byAccount, now);
    prune(m_byAddress, now);
    m_byAccount[folded(account)].push_back(now);
    m_byAddress[address].push_back(now);
}

void LoginLimiter::recordSuccess(const std::string &account)
{
    std::lock_guard lock(m_mutex);
    m_byAccount.erase(folded(account));
}
