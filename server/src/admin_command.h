#pragma once

#include "storage.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// `kestrun-server user add NAME EMAIL`, `user del NAME`, `user passwd NAME`:
// the operator's account commands. Passwords come from `in` (one line), so
// they never appear in the process list or the shell history.
namespace AdminCommand {
// The process exit code: 0 done, 1 refused or failed, 2 bad usage.
int run(const std::vector<std::string> &words, Storage &storage, std::istream &in,
        std::ostream &out, std::ostream &err);
std::string usage();
} // namespace AdminCommand
