#include "admin_command.h"

#include "account_rules.h"
#include "login_limiter.h"
#include "password_hasher.h"

#include <chrono>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace AdminCommand {
namespace {
// Turns echo off while a person types at a terminal; piped input is read as
// it comes.
std::string readPassword(std::istream &in, std::ostream &err, bool fromTerminal)
{
    termios saved{};
    const bool hide = fromTerminal && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        err << "Password: " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(in, line);
    if (hide) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << "\n";
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string hashedPassword(std::istream &in, std::ostream &err, bool fromTerminal, std::string *why)
{
    const std::string password = readPassword(in, err, fromTerminal);
    *why = AccountRules::checkPassword(password);
    if (!why->empty())
        return {};
    std::string hash = PasswordHasher::hash(password);
    if (hash.empty())
        *why = "could not hash the password";
    return hash;
}
} // namespace

std::string usage()
{
    return "  kestrun-server [options] user add NAME EMAIL   (password on standard input)\n"
           "  kestrun-server [options] user del NAME\n"
           "  kestrun-server [options] user passwd NAME      (password on standard input)\n"
           "  kestrun-server [options] user list\n"
           "  kestrun-server [options] user revoke NAME      (ends every login of NAME)\n"
           "  kestrun-server [options] user unlock NAME      (forgets NAME's failed logins)\n"
           "  kestrun-server [options] backup FILE           (SQLite, while serving)\n"
           "  kestrun-server [options] restore FILE          (SQLite, server stopped)\n";
}

int run(const std::vector<std::string> &words, Storage &storage, std::istream &in,
        std::ostream &out, std::ostream &err)
{
    const bool fromTerminal = &in == &std::cin;
    if (words.size() == 2 && (words[0] == "backup" || words[0] == "restore")) {
        try {
            if (words[0] == "backup")
                storage.backupTo(words[1]);
            else
                storage.restoreFrom(words[1]);
        } catch (const StorageError &e) {
            err << e.what() << "\n";
            return 1;
        }
        out << (words[0] == "backup" ? "database copied to " : "database restored from ")
            << words[1] << "\n";
        return 0;
    }
    if (words.size() == 2 && words[0] == "user" && words[1] == "list") {
        for (const StoredUser &u : storage.users())
            out << u.name << "\t" << u.email << "\t" << u.createdAt << "\n";
        return 0;
    }
    if (words.size() < 3 || words[0] != "user") {
        err << "usage:\n" << usage();
        return 2;
    }
    const std::string &verb = words[1];
    const std::string &name = words[2];
    if (verb == "add" && words.size() == 4) {
        const std::string &email = words[3];
        for (const std::string &why :
             {AccountRules::checkName(name), AccountRules::checkEmail(email)}) {
            if (!why.empty()) {
                err << why << "\n";
                return 1;
            }
        }
        std::string why;
        const std::string hash = hashedPassword(in, err, fromTerminal, &why);
        if (hash.empty()) {
            err << why << "\n";
            return 1;
        }
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        switch (storage.addUser(name, email, hash, now)) {
        case UserInsert::NameTaken:
            err << "the name " << name << " is already taken\n";
            return 1;
        case UserInsert::EmailTaken:
            err << "the e-mail address " << email << " is already registered\n";
            return 1;
        case UserInsert::Created:
            out << "user " << name << " added\n";
            return 0;
        }
    }
    if (verb == "del" && words.size() == 3) {
        if (!storage.removeUser(name)) {
            err << "no user " << name << "\n";
            return 1;
        }
        out << "user " << name << " deleted with its records\n";
        return 0;
    }
    if (verb == "revoke" && words.size() == 3) {
        const std::int64_t ended = storage.revokeTokens(name);
        if (ended < 0) {
            err << "no user " << name << "\n";
            return 1;
        }
        out << ended << " login(s) of " << name << " ended\n";
        return 0;
    }
    if (verb == "unlock" && words.size() == 3) {
        const auto user = storage.findUser(name);
        if (!user) {
            err << "no user " << name << "\n";
            return 1;
        }
        // Its failures from every address, whichever form of the name (or
        // the e-mail) they were made with.
        const std::int64_t forgotten =
            storage.clearAccountLoginFailures(LoginLimiter::accountKey(user, name));
        out << "login lock-out of " << user->name << " cleared (" << forgotten
            << " failed login(s) forgotten)\n";
        return 0;
    }
    if (verb == "passwd" && words.size() == 3) {
        if (!storage.findUser(name)) {
            err << "no user " << name << "\n";
            return 1;
        }
        std::string why;
        const std::string hash = hashedPassword(in, err, fromTerminal, &why);
        if (hash.empty()) {
            err << why << "\n";
            return 1;
        }
        if (!storage.setPasswordHash(name, hash)) {
            err << "no user " << name << "\n";
            return 1;
        }
        out << "password of " << name << " changed; its logins have ended\n";
        return 0;
    }
    err << "usage:\n" << usage();
    return 2;
}
} // namespace AdminCommand
