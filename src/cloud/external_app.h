#pragma once

#include <QString>

// Starts the program at path as a process of its own, with no arguments, and
// does not wait for it. Outside Windows the file is first made executable
// for its owner only. false (and a diagnostic line) when it cannot start.
// Callers verify the file first (InstallerVerifier).
bool startExternalApp(const QString &path);
