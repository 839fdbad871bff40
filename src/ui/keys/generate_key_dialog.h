#pragma once

#include "ssh/ssh_key_generator.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class HostStorage;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "生成": a new key pair (ED25519 by default, RSA 3072 or 4096) with an
// optional pass phrase, made off the loop; then its algorithm, size, SHA256
// fingerprint and public line (with a copy button), and "保存" stores the
// private half as a key of the list.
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
    QString m_privateText;
    QString m_keyPassphrase;
    QString m_keyAlgorithm;
};
