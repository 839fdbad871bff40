#pragma once

#include <QString>
#include <memory>

// The check a downloaded installer must pass before it is started. Each
// platform has its own: Windows asks the system whether the file carries a
// valid, trusted code signature; elsewhere a detached Ed25519 signature
// published beside the installer is checked against the build's key. Tests
// and other platforms install their own through setCurrent.
class InstallerVerifier
{
public:
    struct Verdict
    {
        bool trusted = false;
        // Why the file is refused, as a key of the translation files.
        QString reason;
    };

    virtual ~InstallerVerifier() = default;

    // signaturePath is the detached signature fetched beside the installer,
    // empty when none could be fetched (or the platform needs none).
    virtual Verdict verify(const QString &installerPath, const QString &signaturePath) const = 0;
    // Whether a signature file must be downloaded beside the installer.
    virtual bool needsDetachedSignature() const = 0;

    // The platform's check unless another one was set.
    static const InstallerVerifier &current();
    // nullptr restores the platform's check.
    static void setCurrent(std::unique_ptr<InstallerVerifier> verifier);
};
