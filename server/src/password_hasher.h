#pragma once

#include <string>

// Argon2id password hashes and login tokens, both from libsodium.
namespace PasswordHasher {
// Must run once before any other call; false when libsodium cannot start.
bool initialise();
// The encoded Argon2id string (algorithm, parameters, salt and hash).
std::string hash(const std::string &password);
bool verify(const std::string &encodedHash, const std::string &password);
// Spends the same time as a verify against a real hash, so an unknown
// account name cannot be told from a wrong password by the reply time.
void verifyAgainstDummy(const std::string &password);

// 256 random bits as 64 hexadecimal characters: the token the client holds.
std::string newToken();
// What the database keeps instead of the token (SHA-256, hexadecimal).
std::string tokenDigest(const std::string &token);
} // namespace PasswordHasher
