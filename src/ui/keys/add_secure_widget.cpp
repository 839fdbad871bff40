/*
 * Shows the form that adds a private key to the store: a name, a key file, an optional password
 * and a choice to keep the secret on this computer. Importing and adding are separate steps.
 * takeFile() checks the chosen file and keeps its text, name and path in members; addSecure()
 * later builds the key from those members and does not read the file again. A non-empty m_filePath
 * is the sign that an import succeeded. After a successful add the form closes itself.
 */
#include "ui/keys/add_secure_widget.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/overlay/overlays.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int fieldWidth = 260;
constexpr int fieldHeight = 35;
constexpr int closeDelayMs = 2000;

// The reason comes with the refusal: otherwise the user learns of it only
// from "please import a key file first" on adding.
void refuseFile(const QString &reason)
{
    // The reason arrives untranslated and is translated here, so callers pass the plain literal,
    // as does notPrivateKeyReason() with what it returns.
    Notices::showToastFail(i18n(QStringLiteral("证书文件无法导入")), i18n(reason));
}

} // namespace

AddSecureWidget::AddSecureWidget(const QColor &backgroundColor, QWidget *parent)
    : QWidget(parent)
    , m_backgroundColor(backgroundColor)
    , m_title(new QLabel(this))
    , m_name(new QLineEdit(this))
    , m_file(new QLineEdit(this))
    , m_import(new QPushButton(this))
    , m_password(new QLineEdit(this))
    , m_keepLocal(new QCheckBox(this))
    , m_add(new QPushButton(this))
{
    setObjectName(QStringLiteral("addSecureWidget"));
    // Set on the form, the rules reach its children too; the title rule finds its label by the
    // object name given below.
    setStyleSheet(QStringLiteral(
        "QLabel#addSecureTitle { color: #e6e6e6; font-size: 15pt; font-weight: 600; }"
        "QLineEdit { color: #e6e6e6; background: rgba(255,255,255,0.06);"
        "  border: 1px solid rgba(255,255,255,0.14); border-radius: 4px; padding: 0 8px;"
        "  lineedit-password-character: 8226; }"
        "QLineEdit:focus { border-color: #1e88e5; }"
        "QCheckBox { color: #e6e6e6; spacing: 8px; }"
        "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #9e9e9e;"
        "  border-radius: 3px; background: transparent; }"
        "QCheckBox::indicator:checked { background: #1e88e5; border-color: #64b5f6; }"
        "QPushButton { color: white; background: #1e88e5; border: none; border-radius: 4px;"
        "  padding: 6px 16px; }"
        "QPushButton:hover { background: #2196f3; }"
        "QPushButton:disabled { background: rgba(255,255,255,0.12); color: #9aa3ad; }"));

    m_title->setObjectName(QStringLiteral("addSecureTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedHeight(50);

    m_name->setObjectName(QStringLiteral("addSecureName"));
    m_name->setFixedSize(fieldWidth, fieldHeight);

    m_file->setObjectName(QStringLiteral("addSecureFile"));
    // The field only displays the name of the imported file. Typing a path into it would import
    // nothing, so it takes neither text nor focus.
    m_file->setReadOnly(true);
    m_file->setFocusPolicy(Qt::NoFocus);
    m_file->setFixedHeight(fieldHeight);
    m_import->setObjectName(QStringLiteral("addSecureImport"));
    m_import->setCursor(Qt::PointingHandCursor);
    m_import->setFixedHeight(fieldHeight);
    // The row is as wide as the other fields. The button takes what its translated text needs, and
    // the file name gets the rest of the 260 after a gap of 8.
    auto *fileRow = new QWidget(this);
    fileRow->setFixedWidth(fieldWidth);
    auto *fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(8);
    fileLayout->addWidget(m_file, 1);
    fileLayout->addWidget(m_import);

    m_password->setObjectName(QStringLiteral("addSecurePassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setFixedSize(fieldWidth, fieldHeight);

    m_keepLocal->setObjectName(QStringLiteral("addSecureKeepLocal"));
    m_keepLocal->setFixedWidth(fieldWidth);

    m_add->setObjectName(QStringLiteral("addSecureAdd"));
    m_add->setCursor(Qt::PointingHandCursor);
    auto *addRow = new QHBoxLayout;
    addRow->addStretch();
    addRow->addWidget(m_add);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addWidget(m_name, 0, Qt::AlignHCenter);
    layout->addWidget(fileRow, 0, Qt::AlignHCenter);
    layout->addWidget(m_password, 0, Qt::AlignHCenter);
    layout->addWidget(m_keepLocal, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addLayout(addRow);

    connect(m_import, &QPushButton::clicked, this, &AddSecureWidget::importSecureFile);
    connect(m_add, &QPushButton::clicked, this, &AddSecureWidget::addSecure);
    // Enter in either field goes through the button rather than straight to addSecure(): click()
    // does nothing on a disabled button, so Enter cannot add the key a second time after a
    // success.
    connect(m_name, &QLineEdit::returnPressed, m_add, &QPushButton::click);
    connect(m_password, &QLineEdit::returnPressed, m_add, &QPushButton::click);
    connect(&Translator::instance(), &Translator::localeChanged, this,
            &AddSecureWidget::retranslate);
    // The constructor sets no visible text itself; this first call fills it in, and later ones
    // follow a change of language.
    retranslate();
}

void AddSecureWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Painted by hand from the colour given to the constructor, since the style sheet has no rule
    // for the form's own background.
    painter.fillRect(rect(), m_backgroundColor);
}

void AddSecureWidget::retranslate()
{
    m_title->setText(i18n(QStringLiteral("新增证书")));
    m_name->setPlaceholderText(i18n(QStringLiteral("证书备注")));
    m_file->setPlaceholderText(i18n(QStringLiteral("证书文件")));
    m_import->setText(i18n(QStringLiteral("导入")));
    m_password->setPlaceholderText(i18n(QStringLiteral("证书密码(可选)")));
    m_keepLocal->setText(i18n(QStringLiteral("私钥仅保存在此电脑")));
    m_keepLocal->setToolTip(
        i18n(QStringLiteral("云同步时不上传私钥和密码；其他电脑只得到证书的名称")));
    m_add->setText(i18n(QStringLiteral("新增")));
}

QString AddSecureWidget::typeOf(const QString &fileName)
{
    // The part after the last dot: "web.pem" gives "pem" and "a.tar.gz" gives "gz". A name without
    // a dot, such as "id_rsa", is its own type, and one that ends in a dot gives an empty type.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.mid(dot + 1);
}

void AddSecureWidget::importSecureFile()
{
    // The callback may run after the form is gone, so it holds a guarded pointer. An empty path
    // leaves an earlier import as it was.
    QPointer<AddSecureWidget> self(this);
    // Where OpenSSH keeps keys, dot files included.
    FileOpenDialog::open(
        this,
        [self](const QString &path) {
            if (self && !path.isEmpty())
                self->takeFile(path);
        },
        QString(), QDir::home().filePath(QStringLiteral(".ssh")), true);
}

void AddSecureWidget::takeFile(const QString &path)
{
    // Each check below returns before any member is set, so a refused file leaves the previous
    // import in place: after a good "a.pem" and a refused "b.pem", adding still stores "a.pem".
    const QFileInfo info(path);
    qCInfo(lcUi).noquote() << "key file chosen: name" << info.fileName() << "size" << info.size()
                           << "extension" << info.suffix() << "path" << info.absoluteFilePath();

    // The key text is a secret: only its size ever reaches the console.
    const QString unreadable = QStringLiteral("文件无法读取");
    // Also catches a path that does not exist and a directory; a link to a regular file passes.
    if (!info.isFile()) {
        qCInfo(lcUi).noquote() << "Error: not a regular file:" << info.absoluteFilePath();
        refuseFile(unreadable);
        return;
    }
    // Tested before opening, so a huge file is turned away without being read.
    if (info.size() > maxKeyFileSize) {
        qCInfo(lcUi).noquote() << "Error: file larger than" << maxKeyFileSize
                               << "bytes, not a private key:" << info.absoluteFilePath();
        refuseFile(QStringLiteral("文件太大，不是证书文件"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcUi).noquote() << "Error:" << file.errorString();
        refuseFile(unreadable);
        return;
    }
    // Bounded even if the file grew after the size check.
    const QByteArray bytes = file.read(maxKeyFileSize + 1);
    // read() returns whatever it got, possibly nothing, when it fails. Without this test a read
    // error would be reported as an empty or incomplete key.
    if (file.error() != QFileDevice::NoError) {
        qCInfo(lcUi).noquote() << "Error:" << file.errorString();
        refuseFile(unreadable);
        return;
    }
    // The one extra byte asked for above tells a file of exactly the limit, which passes, from a
    // longer one.
    if (bytes.size() > maxKeyFileSize) {
        qCInfo(lcUi).noquote() << "Error: file larger than" << maxKeyFileSize
                               << "bytes, not a private key:" << info.absoluteFilePath();
        refuseFile(QStringLiteral("文件太大，不是证书文件"));
        return;
    }
    // Stateless: an incomplete sequence at the end must count as an error,
    // not be held back waiting for more bytes. A NUL byte is valid UTF-8 but
    // never part of a key text: the file is binary.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder. With auto here the decoding would be put
    // off, and hasError() below would be asked too early.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || bytes.contains('\0')) {
        qCInfo(lcUi).noquote() << "Error: the file is not UTF-8 text:" << info.absoluteFilePath();
        refuseFile(QStringLiteral("不是文本文件"));
        return;
    }
    qCInfo(lcUi).noquote() << "key file read:" << text.size() << "characters";
    // Said now, while the user still knows which file it was, rather than
    // as a failed login later.
    if (const QString reason = notPrivateKeyReason(text); !reason.isEmpty()) {
        qCInfo(lcUi).noquote() << "Error: not a private key:" << reason;
        refuseFile(reason);
        return;
    }

    // Set together and only after every check has passed, since addSecure() takes a non-empty
    // m_filePath to mean that the text and the name are there as well.
    m_keyText = text;
    m_fileName = info.fileName();
    m_filePath = info.absoluteFilePath();
    m_file->setText(m_fileName);
}

// Returns an empty string for a text that looks like a private key, otherwise the untranslated
// reason for the refusal. Only the armour lines are examined; the body between them is not
// decoded, and neither is the password tried. The private key test comes before those for
// certificates and public keys, so a file that holds a key along with its certificate is accepted.
QString AddSecureWidget::notPrivateKeyReason(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("文件是空的");
    // Matches a whole line anywhere in the text, so other lines may come before the key. Any
    // number of capital words may precede PRIVATE KEY, including none, and the trailing \s* lets a
    // line end of CR LF through.
    static const QRegularExpression begin(
        QStringLiteral("^-----BEGIN ((?:[A-Z0-9]+ )*PRIVATE KEY)-----\\s*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch armour = begin.match(trimmed);
    if (armour.hasMatch()) {
        // The END line must carry the same label and come after the BEGIN line: "BEGIN RSA PRIVATE
        // KEY" asks for "END RSA PRIVATE KEY", and an END line for EC does not count.
        const QString end = QStringLiteral("-----END %1-----").arg(armour.captured(1));
        const qsizetype endAt = trimmed.indexOf(end, armour.capturedEnd());
        if (endAt < 0)
            return QStringLiteral("私钥不完整，缺少 END 行");
        return {};
    }
    // From here on the text is already refused; the tests only pick the most helpful reason.
    if (trimmed.startsWith(QLatin1String("PuTTY-User-Key-File-")))
        return QStringLiteral("PuTTY 密钥需先转换为 OpenSSH 格式");
    if (trimmed.contains(QLatin1String("-----BEGIN CERTIFICATE-----")))
        return QStringLiteral("这是证书，不是私钥");
    // An OpenSSH public line ("ssh-ed25519 AAAA… comment", options first in
    // authorized_keys) or an armoured public key.
    static const QRegularExpression publicLine(
        QStringLiteral("(^|\\s)(ssh-[a-z0-9-]+|ecdsa-sha2-[a-z0-9-]+|sk-[a-z0-9@.-]+)"
                       "(-cert-v01@openssh\\.com)? AAAA[A-Za-z0-9+/]"));
    // The key type may follow a space or a line break, so "no-pty ssh-rsa AAAAB3" is recognised
    // too.
    if (trimmed.contains(QLatin1String("PUBLIC KEY-----")) || publicLine.match(trimmed).hasMatch())
        return QStringLiteral("这是公钥，不是私钥");
    return QStringLiteral("不是私钥：没有 BEGIN PRIVATE KEY 行");
}

void AddSecureWidget::addSecure()
{
    // Trimmed before the tests, so a name of blanks counts as empty and " web " collides with a
    // stored "web".
    const QString name = m_name->text().trimmed();
    const QString password = m_password->text().trimmed();
    auto *storage = findController<HostStorage>();

    if (name.isEmpty()) {
        Notices::showToastFail(i18n(QStringLiteral("输入不能为空")),
                               i18n(QStringLiteral("请检查您的证书名称是否输入")));
        return;
    }
    // A null storage skips just this test, so the hint about a missing import can still appear;
    // the function ends at the later test.
    if (storage && storage->getSecureOne(name)) {
        Notices::showToastFail(i18n(QStringLiteral("该名称已被占用")),
                               i18n(QStringLiteral("该证书名称已被占用，为防止混淆，请更改名称")));
        return;
    }
    // A key is its file's text; without an import there is nothing to store.
    if (m_filePath.isEmpty()) {
        Notices::showToastFail(i18n(QStringLiteral("未导入证书文件")),
                               i18n(QStringLiteral("请先导入证书文件")));
        return;
    }
    if (!storage)
        return;

    const QString type = typeOf(m_fileName);
    // The size stored is the count of characters in the decoded text, not the bytes of the file;
    // the two are equal for plain ASCII.
    const SecureItemPtr key =
        SecureItem::create(name, type, int(m_keyText.size()), m_keyText, password,
                           QDateTime::currentMSecsSinceEpoch(), false);
    // Must be set before storageSecure(), so that the key is handed to the store with the choice
    // already on it.
    key->keepSecretLocal = m_keepLocal->isChecked();
    // On failure the form keeps its input and the button stays enabled, so the user can try again.
    if (!storage->storageSecure(key)) {
        Notices::showToastFail(i18n(QStringLiteral("保存失败")),
                               i18n(QStringLiteral("证书未能写入本地存储")));
        return;
    }
    Notices::showToastSuccess(i18n(QStringLiteral("添加成功")),
                              i18n(QStringLiteral("新的证书文件")) + i18n(QStringLiteral(":")) +
                                  name + QStringLiteral(".+ ") + type +
                                  i18n(QStringLiteral("已被添加")));

    // Stored once; a second press would only meet the duplicate-name check.
    m_add->setEnabled(false);
    QPointer<AddSecureWidget> self(this);
    // The form stays for two seconds after the success message. The timer is bound to the form, so
    // closing it earlier cancels the call.
    QTimer::singleShot(closeDelayMs, this, [self] {
        if (self)
            closeOwnOverlay(self);
    });
}
