#pragma once

#include <string>

// What a new account must look like, the same for registration and the admin
// command. Each returns an empty text when the value is acceptable, else the
// reason to show.
namespace AccountRules {
std::string checkName(const std::string &name);
std::string checkEmail(const std::string &email);
std::string checkPassword(const std::string &password);
} // namespace AccountRules
