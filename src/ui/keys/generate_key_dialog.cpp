#include "ui/keys/generate_key_dialog.h"

#include "async/start_owned.h"
#include "core/host_storage.h"
#include "core/jump_route.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "platform/secret_memory.h"
#include "session/ssh_connector.h"
#include "ssh/authorized_key_installer.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

using Kind = SshKeyGenerator::Kind;

namespace {

// One install over the connector's next attempt: log in (jump hosts, the
// host's own credentials), SFTP, append the line; the connections are
// dropped afterwards whatever happened, and a connector its dialog left
// behind (closed meanwhile) goes with them.
QCoro::Task<SshResult<AuthorizedKeyInstaller::Outcome>>
installOver(QPointer<SshConnector> connector, QString line)
{
    const auto finish = qScopeGuard([connector] {
        if (!connector)
            return;
        connector->drop();
        if (!connector->parent())
            connector->deleteLater();
    });
    const SshError abandoned(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
    auto failure = std::make_shared<SshError>(abandoned);
    const QMetaObject::Connection failed =
        QObject::connect(connector, &SshConnector::failed, connector,
                         [failure](const SshError &error) { *failure = error; });
    connector->newAttempt();
    SshConnection *connection = co_await connector->connectChain();
    if (!connector)
        co_return abandoned;
    QObject::disconnect(failed);
    if (!connection)
        co_return *failure;
    SshResult<SftpClient *> sftp = co_await connection->openSftp();
    if (!connector)
        co_return abandoned;
    if (!sftp)
        co_return sftp.error();
    SftpClient *client = *sftp;
    SshResult<AuthorizedKeyInstaller::Outcome> installed =
        co_await AuthorizedKeyInstaller::install(client, line);
    co_return installed;
}

} // namespace

GenerateKeyDialog::GenerateKeyDialog(HostStorage *storage, QWidget *parent)
    : QDialog(parent)
    , m_storage(storage)
{
    setObjectName(QStringLiteral("generateKeyDialog"));
    setWindowTitle(i18n(QStringLiteral("生成密钥")));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto *heading = new QLabel(i18n(QStringLiteral("生成密钥")), this);
    heading->setStyleSheet(QStringLiteral("font-size:16pt;font-weight:600;"));
    layout->addWidget(heading);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("generateKeyName"));
    m_name->setPlaceholderText(i18n(QStringLiteral("名称")));
    layout->addWidget(m_name);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("generateKeyType"));
    m_kind->addItem(i18n(QStringLiteral("ED25519（推荐）")), int(Kind::Ed25519));
    m_kind->addItem(QStringLiteral("RSA 3072"), int(Kind::Rsa3072));
    m_kind->addItem(QStringLiteral("RSA 4096"), int(Kind::Rsa4096));
    layout->addWidget(m_kind);
    m_passphrase = new QLineEdit(this);
    m_passphrase->setObjectName(QStringLiteral("generateKeyPassphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    m_passphrase->setPlaceholderText(i18n(QStringLiteral("密码短语（可选）")));
    layout->addWidget(m_passphrase);
    m_generate = new QPushButton(i18n(QStringLiteral("生成")), this);
    m_generate->setObjectName(QStringLiteral("generateKeyButton"));
    layout->addWidget(m_generate, 0, Qt::AlignLeft);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("generateKeyStatus"));
    layout->addWidget(m_status);

    m_result = new QWidget(this);
    m_result->setObjectName(QStringLiteral("generatedKey"));
    auto *result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    m_algorithm = new QLabel(m_result);
    m_algorithm->setObjectName(QStringLiteral("generatedKeyAlgorithm"));
    m_fingerprint = new QLabel(m_result);
    m_fingerprint->setObjectName(QStringLiteral("generatedKeyFingerprint"));
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_public = new QPlainTextEdit(m_result);
    m_public->setObjectName(QStringLiteral("generatedKeyPublic"));
    m_public->setReadOnly(true);
    m_public->setFixedHeight(90);
    m_copy = new QPushButton(i18n(QStringLiteral("复制公钥")), m_result);
    m_copy->setObjectName(QStringLiteral("copyPublicKey"));
    result->addWidget(m_algorithm);
    result->addWidget(m_fingerprint);
    result->addWidget(m_public);
    result->addWidget(m_copy, 0, Qt::AlignLeft);
    auto *install = new QHBoxLayout;
    m_installHost = new QComboBox(m_result);
    m_installHost->setObjectName(QStringLiteral("installKeyHost"));
    m_installHost->setMinimumWidth(240);
    m_install = new QPushButton(i18n(QStringLiteral("安装到主机")), m_result);
    m_install->setObjectName(QStringLiteral("installKeyOnHost"));
    m_install->setToolTip(i18n(QStringLiteral("把公钥加入所选主机的 ~/.ssh/authorized_keys")));
    install->addWidget(m_installHost, 1);
    install->addWidget(m_install);
    result->addLayout(install);
    m_installStatus = new QLabel(m_result);
    m_installStatus->setObjectName(QStringLiteral("installKeyStatus"));
    m_installStatus->setWordWrap(true);
    result->addWidget(m_installStatus);
    fillHosts();
    layout->addWidget(m_result);
    m_result->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(i18n(QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new QPushButton(i18n(QStringLiteral("保存")), this);
    m_save->setObjectName(QStringLiteral("saveGeneratedKey"));
    m_save->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(m_generate, &QPushButton::clicked, this,
            [this] { startOwned(this, generate(), QStringLiteral("generate key")); });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_public->toPlainText());
        Notices::showToastSuccess(i18n(QStringLiteral("已复制公钥")), QString());
    });
    connect(m_save, &QPushButton::clicked, this, &GenerateKeyDialog::save);
    connect(m_install, &QPushButton::clicked, this, &GenerateKeyDialog::installOnHost);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

GenerateKeyDialog::~GenerateKeyDialog()
{
    // An install under way keeps its connections until it ends (its SFTP
    // client must not vanish under the request); it then deletes them.
    if (m_installer && m_installing)
        m_installer->setParent(nullptr);
    SecretMemory::wipe(m_privateText);
    SecretMemory::wipe(m_keyPassphrase);
}

GenerateKeyDialog *GenerateKeyDialog::open(HostStorage *storage, QWidget *parent)
{
    auto *dialog = new GenerateKeyDialog(storage, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

QCoro::Task<> GenerateKeyDialog::generate()
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        m_status->setText(i18n(QStringLiteral("请输入名称")));
        co_return;
    }
    QPointer<GenerateKeyDialog> self(this);
    const auto kind = Kind(m_kind->currentData().toInt());
    QString passphrase = m_passphrase->text();
    m_generate->setEnabled(false);
    m_save->setEnabled(false);
    m_status->setText(i18n(QStringLiteral("正在生成…")));
    auto generated = co_await SshKeyGenerator::generateOffThread(kind, passphrase.toUtf8(), name);
    if (!self) {
        SecretMemory::wipe(passphrase);
        co_return;
    }
    m_generate->setEnabled(true);
    if (!generated) {
        SecretMemory::wipe(passphrase);
        m_status->setText(generated.error().message());
        co_return;
    }
    m_status->clear();
    SecretMemory::wipe(m_privateText);
    m_privateText = generated->privateText;
    SecretMemory::wipe(generated->privateText);
    SecretMemory::wipe(m_keyPassphrase);
    m_keyPassphrase = passphrase;
    m_keyAlgorithm = generated->info.algorithm;
    m_algorithm->setText(
        QStringLiteral("%1 · %2 bits").arg(generated->info.algorithm).arg(generated->info.bits));
    m_fingerprint->setText(generated->info.fingerprint);
    m_public->setPlainText(generated->info.publicLine);
    m_result->show();
    m_save->setEnabled(true);
    m_save->setDefault(true);
}

void GenerateKeyDialog::save()
{
    const QString name = m_name->text().trimmed();
    if (!m_storage || m_privateText.isEmpty() || name.isEmpty())
        return;
    if (m_storage->getSecureOne(name)) {
        m_status->setText(i18n(QStringLiteral("已有同名的密钥")));
        return;
    }
    auto key = SecureItem::create(name, m_keyAlgorithm, int(m_privateText.size()), m_privateText,
                                  m_keyPassphrase, QDateTime::currentMSecsSinceEpoch(), false);
    if (!m_storage->storageSecure(key)) {
        m_status->setText(i18n(QStringLiteral("无法保存本地数据的密钥")));
        return;
    }
    Notices::showToastSuccess(i18n(QStringLiteral("密钥已保存")), name);
    accept();
}

void GenerateKeyDialog::fillHosts()
{
    m_installHost->clear();
    if (m_storage) {
        for (const SSHAccountPtr &host : m_storage->hosts())
            m_installHost->addItem(JumpRoute::displayName(*host), host->uuid);
    }
    m_install->setEnabled(m_installHost->count() > 0);
    if (m_installHost->count() == 0)
        m_installStatus->setText(i18n(QStringLiteral("还没有保存的主机")));
}

void GenerateKeyDialog::installOnHost()
{
    const QString uuid = m_installHost->currentData().toString();
    const SSHAccountPtr host = m_storage ? m_storage->getSSHOne(uuid) : nullptr;
    const QString line = m_public->toPlainText().trimmed();
    if (!host || line.isEmpty())
        return;
    const QString name = JumpRoute::displayName(*host);
    if (!m_installer || m_installerUuid != uuid) {
        delete m_installer;
        m_installer = new SshConnector(host, name, m_storage, nullptr, this);
        m_installerUuid = uuid;
        connect(m_installer, &SshConnector::reconnectWanted, this, [this] {
            if (m_install->isEnabled())
                installOnHost();
        });
    }
    m_installing = true;
    m_install->setEnabled(false);
    m_installHost->setEnabled(false);
    m_installStatus->setText(i18n(QStringLiteral("正在连接 %1…")).arg(name));
    qCInfo(lcUi) << "installing a public key on a saved host";
    startOwned(
        this, installOver(m_installer, line),
        [this, name](SshResult<AuthorizedKeyInstaller::Outcome> installed) {
            m_installing = false;
            m_install->setEnabled(true);
            m_installHost->setEnabled(true);
            if (!installed) {
                const QString reason = installed.error().message();
                m_installStatus->setText(
                    i18n(QStringLiteral("没能安装到 %1：%2")).arg(name, reason));
                Notices::showToastFail(i18n(QStringLiteral("安装公钥失败")), reason);
                return;
            }
            const bool added = *installed == AuthorizedKeyInstaller::Outcome::Added;
            const QString text = added
                                     ? i18n(QStringLiteral("公钥已加入 %1 的 authorized_keys"))
                                     : i18n(QStringLiteral("%1 的 authorized_keys 里已有这个公钥"));
            m_installStatus->setText(text.arg(name));
            Notices::showToastSuccess(added ? i18n(QStringLiteral("公钥已安装"))
                                            : i18n(QStringLiteral("主机上已有此公钥")),
                                      name);
        },
        QStringLiteral("install public key"));
}
