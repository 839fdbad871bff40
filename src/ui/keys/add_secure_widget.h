#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that imports a private key file and stores it under a name.
// Shown in an overlay over the key list; it starts empty each time.
class AddSecureWidget : public QWidget
{
    Q_OBJECT
public:
    // Larger files cannot be private keys; reading one would only stall the
    // window and bloat the store.
    static constexpr qint64 maxKeyFileSize = 1024 * 1024;

    explicit AddSecureWidget(const QColor &backgroundColor, QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }

    // Asks for a key file and, when one is chosen and reads as UTF-8 text,
    // takes it as this dialog's key (replacing any earlier import).
    void importSecureFile();
    // Stores the imported key under the entered name and closes the dialog
    // two seconds later.
    void addSecure();

    // The type a key file of that name gets: the part after the last ".",
    // or the whole name when there is none.
    static QString typeOf(const QString &fileName);
    // Why a file's text is no private key this program can log in with (a
    // public key, a certificate, a cut-off key, any other text), as the
    // untranslated reason shown to the user; empty when it looks like one:
    // a "-----BEGIN … PRIVATE KEY-----" line and its END line.
    static QString notPrivateKeyReason(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takeFile(const QString &path);
    void retranslate();

    QColor m_backgroundColor;
    QLabel *m_title;
    QLineEdit *m_name;
    QLineEdit *m_file;
    QPushButton *m_import;
    QLineEdit *m_password;
    // The key's text and pass phrase stay on this computer (not synced).
    QCheckBox *m_keepLocal;
    QPushButton *m_add;

    QString m_keyText;
    QString m_fileName;
    QString m_filePath; // empty until a file was imported
};
