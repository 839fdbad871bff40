#pragma once

#include "storage.h"

#include <cstdint>
#include <optional>
#include <string>

// Decides whether a login may be tried, from the failures the database keeps
// (so a restart forgets none, and every process on one database counts the
// same). Three counts over a sliding window, each refusing at its limit
// until the oldest failure that made it leaves the window:
//  - one account from one address (the pair): the low limit, which locks
//    only that address out of that account;
//  - one address for any account: stops one machine guessing through
//    many names;
//  - one account from any address: a much higher limit, so that a single
//    address, stopped by the two above, can never lock the owner out; it
//    takes many addresses guessing at one account to close it for all.
// An account is counted by its user id when the name (or e-mail) names
// one, so the name and the e-mail share one count; otherwise by the name
// tried, folded to lower case.
class LoginLimiter
{
public:
    struct Limits
    {
        int perPair = 5;
        int perAddress = 20;
        int perAccount = 100;
        int windowSeconds = 900;
    };

    LoginLimiter(Storage &storage, const Limits &limits);

    // The key an account's failures are kept under.
    static std::string accountKey(const std::optional<StoredUser> &user, const std::string &name);

    // 0 when an attempt may go ahead, otherwise the seconds until it may.
    std::int64_t secondsUntilAllowed(const std::string &account, const std::string &address,
                                     std::int64_t now);
    void recordFailure(const std::string &account, const std::string &address, std::int64_t now);
    void recordSuccess(const std::string &account, const std::string &address);

private:
    Storage &m_storage;
    Limits m_limits;
};
