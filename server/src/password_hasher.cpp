/*
 * Wraps libsodium for two different secrets. Passwords get a slow, salted hash that verify checks,
 * while login tokens are random bytes of which tokenDigest gives a fast digest.
 */
#include "password_hasher.h"

#include <mutex>
#include <sodium.h>

namespace PasswordHasher {
namespace {
// libsodium's "interactive" cost: about 64 MiB and well under a second per
// login on a small server.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

std::string toHex(const unsigned char *data, std::size_t size)
{
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters before the cut to
    // 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.resize(size * 2);
    return hex;
}

const std::string &dummyHash()
{
    static const std::string hashed = hash("kestrun dummy password");
    return hashed;
}
} // namespace

bool initialise()
{
    return sodium_init() >= 0;
}

std::string hash(const std::string &password)
{
    char out[crypto_pwhash_STRBYTES];
    // Fails when the memory cannot be had; the empty result must not be stored as a hash.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

bool verify(const std::string &encodedHash, const std::string &password)
{
    // Salt and cost are read from the encoded string, so older hashes still verify after the
    // limits above change.
    return crypto_pwhash_str_verify(encodedHash.c_str(), password.data(), password.size()) == 0;
}

void verifyAgainstDummy(const std::string &password)
{
    (void)verify(dummyHash(), password);
}

std::string newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string tokenDigest(const std::string &token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(token.data()), token.size());
    return toHex(digest, sizeof digest);
}
} // namespace PasswordHasher
