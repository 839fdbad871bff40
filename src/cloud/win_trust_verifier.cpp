/*
 * Hands the installer's path to WinVerifyTrust and turns the returned status into a Verdict whose
 * text says why the file may not be started. The check takes two calls on the same structures, one
 * that verifies and one that releases the state.
 */
#include "cloud/win_trust_verifier.h"

#if defined(Q_OS_WIN)

#include "core/logging.h"

#include <string>
// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

InstallerVerifier::Verdict WinTrustVerifier::verify(const QString &installerPath,
                                                    const QString &) const
{
    const std::wstring path = installerPath.toStdWString();
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    // The structure keeps this raw pointer, so path has to stay alive until the closing call.
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The verify step leaves state data behind in data; the close call frees it whether or not the
    // check passed. The verdict rests on the first call's status alone.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status == ERROR_SUCCESS)
        return {true, QString()};
    qCInfo(lcHttp) << "installer signature refused, status" << Qt::hex << status;
    if (status == TRUST_E_NOSIGNATURE)
        return {false, QStringLiteral("安装包没有签名，已拒绝运行")};
    return {false, QStringLiteral("安装包签名无效，已拒绝运行")};
}

#endif
