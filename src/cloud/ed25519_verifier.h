#pragma once

#include "cloud/installer_verifier.h"

#include <QByteArray>
#include <optional>

// Checks a detached Ed25519 signature (64 raw bytes over the whole file)
// against a PEM public key: the build's (BuildSettings::updatePublicKey, read
// at each check) unless one is given.
class Ed25519Verifier : public InstallerVerifier
{
public:
    Ed25519Verifier() = default;
    explicit Ed25519Verifier(QByteArray publicKeyPem);

    Verdict verify(const QString &installerPath, const QString &signaturePath) const override;
    bool needsDetachedSignature() const override { return true; }

    // An installer larger than this is refused rather than read into memory.
    static constexpr qint64 maxInstallerSize = qint64(2) * 1024 * 1024 * 1024;

private:
    std::optional<QByteArray> m_publicKeyPem;
};
