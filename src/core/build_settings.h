#pragma once

#include <QByteArray>
#include <QString>

// The settings fixed at build time (kestrun_config.h), each overridable at run
// time by an environment variable so tests can point the application at local
// servers and a temporary data folder.
class BuildSettings
{
public:
    static QString apiUrl();      // KESTRUN_API_URL
    static QString aiUrl();       // KESTRUN_AI_URL
    static QString reportDsn();   // KESTRUN_REPORT_DSN
    static QString websiteUrl();  // KESTRUN_WEBSITE_URL
    static QString supportMail(); // KESTRUN_SUPPORT_MAIL
    static QString registerUrl(); // KESTRUN_REGISTER_URL
    static QString imageUrl();    // KESTRUN_IMAGE_URL
    // The picture of the users' chat group on the settings page.
    static QString chatGroupImageUrl(); // KESTRUN_CHAT_GROUP_IMAGE_URL
    // PEM text of the Ed25519 public key whose detached signatures an
    // installer must carry before it is started (empty: nothing is started).
    static QByteArray updatePublicKey(); // KESTRUN_UPDATE_PUBLIC_KEY
    static QString version();

    // The per-user data folder: KESTRUN_DATA_DIR when set, otherwise the
    // platform's application data location. Created on first use.
    static QString dataDir();
};
