#pragma once

#include "cloud/installer_verifier.h"

#if defined(Q_OS_WIN)

// The system's code-signature check (WinVerifyTrust with the generic
// Authenticode policy, whole chain checked for revocation, no UI).
class WinTrustVerifier : public InstallerVerifier
{
public:
    Verdict verify(const QString &installerPath, const QString &signaturePath) const override;
    bool needsDetachedSignature() const override { return false; }
};

#endif
