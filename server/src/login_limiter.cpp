#include "login_limiter.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {
// The wait until fewer than `limit` of `times` (oldest first, all inside the
// window) are left in it.
std::int64_t waitFor(const std::vector<std::int64_t> &times, int limit, int window,
                     std::int64_t now)
{
    if (limit <= 0 || static_cast<int>(times.size()) < limit)
        return 0;
    const std::int64_t leaves = times[times.size() - static_cast<std::size_t>(limit)] + window;
    return std::max<std::int64_t>(1, leaves - now);
}
} // namespace

LoginLimiter::LoginLimiter(Storage &storage, const Limits &limits)
    : m_storage(storage)
    , m_limits(limits)
{}

std::string LoginLimiter::accountKey(const std::optional<StoredUser> &user, const std::string &name)
{
    if (user)
        return "user:" + std::to_string(user->id);
    // Names are matched case-insensitively at login, so the count must be too.
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return "name:" + key;
}

std::int64_t LoginLimiter::secondsUntilAllowed(const std::string &account,
                                               const std::string &address, std::int64_t now)
{
    const LoginFailures failures =
        m_storage.loginFailures(account, address, now - m_limits.windowSeconds);
    const int window = m_limits.windowSeconds;
    return std::max({waitFor(failures.pair, m_limits.perPair, window, now),
                     waitFor(failures.address, m_limits.perAddress, window, now),
                     waitFor(failures.account, m_limits.perAccount, window, now)});
}

void LoginLimiter::recordFailure(const std::string &account, const std::string &address,
                                 std::int64_t now)
{
    m_storage.addLoginFailure(account, address, now, now - m_limits.windowSeconds);
}

void LoginLimiter::recordSuccess(const std::string &account, const std::string &address)
{
    m_storage.clearLoginFailures(account, address);
}
