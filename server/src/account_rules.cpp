#include "account_rules.h"

namespace AccountRules {
namespace {
bool hasControlOrSpace(const std::string &text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Counts code points, so a Chinese name is measured as it is read.
std::size_t characters(const std::string &text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}
} // namespace

std::string checkName(const std::string &name)
{
    if (name.empty() || characters(name) > 64)
        return "the name must have 1 to 64 characters";
    if (hasControlOrSpace(name))
        return "the name must not contain spaces or control characters";
    // A login field takes a name or an e-mail address; "@" tells them apart.
    if (name.find('@') != std::string::npos)
        return "the name must not contain @";
    return {};
}

std::string checkEmail(const std::string &email)
{
    const auto at = email.find('@');
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= email.size() ||
        email.find('@', at + 1) != std::string::npos || hasControlOrSpace(email))
        return "the e-mail address is not valid";
    return {};
}

std::string checkPassword(const std::string &password)
{
    if (characters(password) < 8)
        return "the password must have at least 8 characters";
    if (password.size() > 1024)
        return "the password must have at most 1024 bytes";
    return {};
}
} // namespace AccountRules
