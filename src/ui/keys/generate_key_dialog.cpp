#include "ui/keys/generate_key_dialog.h"

#include "async/start_owned.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "platform/secret_memory.h"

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
#include <QVBoxLayout>

using Kind = SshKeyGenerator::Kind;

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
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

GenerateKeyDialog::~GenerateKeyDialog()
{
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
