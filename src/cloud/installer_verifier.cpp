/*
 * Holds the process-wide installer check, built for the platform at first use and replaceable
 * through setCurrent.
 */
#include "cloud/installer_verifier.h"

#include "cloud/ed25519_verifier.h"
#include "cloud/win_trust_verifier.h"

namespace {

std::unique_ptr<InstallerVerifier> &installed()
{
    static std::unique_ptr<InstallerVerifier> verifier;
    return verifier;
}

std::unique_ptr<InstallerVerifier> platformVerifier()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinTrustVerifier>();
#else
    return std::make_unique<Ed25519Verifier>();
#endif
}

} // namespace

const InstallerVerifier &InstallerVerifier::current()
{
    if (!installed())
        installed() = platformVerifier();
    return *installed();
}

void InstallerVerifier::setCurrent(std::unique_ptr<InstallerVerifier> verifier)
{
    // Destroys the previous check, so a reference obtained from current() must not be used after
    // this.
    installed() = std::move(verifier);
}
