#pragma once

#include "ssh/ssh_key_generator.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

class HostStorage;
class SshConnector;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "生成": a new key pair (ED25519 by default, RSA 3072 or 4096) with an
// optional pass phrase, made off the loop; then its algorithm, size, SHA256
// fingerprint and public line (with a copy button), and "保存" stores the
// private half as a key of the list. "安装到主机" copies the public line into
// ~/.ssh/authorized_keys of a saved host over SFTP.
class GenerateKeyDialog : public QDialog
{
    Q_OBJECT
public:
    GenerateKeyDialog(HostStorage *storage, QWidget *parent = nullptr);
    ~GenerateKeyDialog() override;

    // Opened window-modal over parent, deleted when closed.
    static GenerateKeyDialog *open(HostStorage *storage, QWidget *parent);

private:
    QCoro::Task<> generate();
    void save();
    void fillHosts();
    void installOnHost();

    HostStorage *m_storage;
    QLineEdit *m_name;
    QComboBox *m_kind;
    QLineEdit *m_passphrase;
    QPushButton *m_generate;
    QLabel *m_status;
    QWidget *m_result;
    QLabel *m_algorithm;
    QLabel *m_fingerprint;
    QPlainTextEdit *m_public;
    QPushButton *m_copy;
    QPushButton *m_save;
    QComboBox *m_installHost;
    QPushButton *m_install;
    QLabel *m_installStatus;
    // The way to the host picked last; kept so a refused login's new
    // credentials or a trusted changed host key try the install again.
    QPointer<SshConnector> m_installer;
    QString m_installerUuid;
    bool m_installing = false;
    QString m_privateText;
    QString m_keyPassphrase;
    QString m_keyAlgorithm;
};
