#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/translator.h"
#include "hosts_test_registry.h"
#include "test_prompts.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_state.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/keys/add_secure_widget.h"
#include "ui/keys/secure_list_page.h"
#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlays.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

// A text the import takes for a private key: its armour lines around body.
QByteArray keyText(const QByteArray &body, const QByteArray &eol = "\n")
{
    return "-----BEGIN OPENSSH PRIVATE KEY-----" + eol + body + eol +
           "-----END OPENSSH PRIVATE KEY-----" + eol;
}

// One caught toast. Only the title and message are kept, since these are what the tests compare.
struct Toast
{
    QString title;
    QString message;
};

class TestSecureKeys : public QObject
{
    Q_OBJECT
private:
    // One folder for the whole run. Tests stay apart inside it through the number in m_run, which
    // is part of the store and folder names.
    QTemporaryDir m_data;
    QString m_storePath;
    // Neither this nor m_logic is deleted here. init() fetches both again for every test, so don't
    // keep them across a reset.
    HostStorage *m_storage = nullptr;
    HostsLogic *m_logic = nullptr;
    std::unique_ptr<QWidget> m_window;
    QList<Toast> m_successes;
    QList<Toast> m_failures;
    // Raised by init() for every test and every data row: the first one uses store1.db and files1,
    // the next store2.db and files2.
    int m_run = 0;

    // Writing the same name twice in one test replaces the content. A failure ends the run through
    // qFatal, because QVERIFY returns without a value and so can't be used in a function that has
    // to return one.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString dir = m_data.filePath(QStringLiteral("files%1").arg(m_run));
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

    // The search goes through all levels and takes the first match. Entries of the key list repeat
    // the same object names, so pass the entry itself as parent and not the page.
    template<typename T> T *child(QWidget *parent, const char *name)
    {
        T *found = parent->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child named %s", name);
        return found;
    }

    // Opens the dialog without going through the list, using the same 400 and 350 that
    // addDialogClosesItselfAfterTwoSeconds finds on the box opened by the list's import button.
    AddSecureWidget *openAddDialog()
    {
        auto *dialog = new AddSecureWidget(AppGlobals::instance().sidebarColor());
        showOverlay(m_window.get(), dialog, 400, true, 350);
        return dialog;
    }

    SecureListPage *openList()
    {
        auto *page = new SecureListPage;
        showOverlay(m_window.get(), page, 400, true, 350);
        return page;
    }

    // Answers the file dialog with path and waits until the answer arrived.
    void importFile(AddSecureWidget *dialog, const QString &path)
    {
        // Must come before the click, as the button asks for a file at once. An empty path counts
        // as a cancelled dialog. The answer arrives through the event loop, hence the short wait
        // after the click.
        FileOpenDialog::setNextPath(path);
        QTest::mouseClick(child<QPushButton>(dialog, "addSecureImport"), Qt::LeftButton);
        QTest::qWait(30);
    }

    void typeInto(QWidget *dialog, const char *field, const QString &text)
    {
        QLineEdit *edit = child<QLineEdit>(dialog, field);
        // Key clicks add to what is already there, so the field is emptied first and a second call
        // replaces the text.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    void pressAdd(AddSecureWidget *dialog)
    {
        QTest::mouseClick(child<QPushButton>(dialog, "addSecureAdd"), Qt::LeftButton);
    }

    // Puts a key into the storage without the dialog. The length 3 fits the text "abc". The
    // returned pointer shares the object with the storage, so a test can change the stored key or
    // watch what happens to it.
    SecureItemPtr storedKey(const QString &name = QStringLiteral("k"))
    {
        auto key = SecureItem::create(name, QStringLiteral("pem"), 3, QStringLiteral("abc"),
                                      QString(), QDateTime::currentMSecsSinceEpoch(), false);
        m_storage->storageSecure(key);
        return key;
    }

    // The entries in the order they are laid out, top to bottom.
    QList<QWidget *> entries(SecureListPage *page)
    {
        QLayout *layout = child<QWidget>(page, "secureListEntries")->layout();
        QList<QWidget *> shown;
        for (int i = 0; i < layout->count(); ++i) {
            // Spacers in the layout have no widget and give null here; other widgets are left out
            // by their object name. Walking the layout rather than the child list is what makes
            // the order the visible one.
            QWidget *widget = layout->itemAt(i)->widget();
            if (widget && widget->objectName() == QLatin1String("secureEntry"))
                shown << widget;
        }
        return shown;
    }

    // Reads the labels, not the keys. A name too long for its row is shortened in the label, so
    // use this with short names only.
    QStringList entryNames(SecureListPage *page)
    {
        QStringList names;
        for (QWidget *entry : entries(page))
            names << child<QLabel>(entry, "secureEntryName")->text();
        return names;
    }

    // Gives the storage's own order, in which the latest key comes first: storing a, b, c yields
    // c, b, a.
    QStringList storedNames()
    {
        QStringList names;
        for (const SecureItemPtr &key : m_storage->secures())
            names << key->name;
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
        TestPrompts::take().onToastSuccess = [this](const QString &title, const QString &message) {
            m_successes << Toast{title, message};
        };
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &message) {
            m_failures << Toast{title, message};
        };
    }

    void init()
    {
        m_successes.clear();
        m_failures.clear();
        // A path that an earlier test set but didn't use up would otherwise answer the first file
        // dialog of this one.
        FileOpenDialog::clearNextPath();
        m_storePath = m_data.filePath(QStringLiteral("store%1.db").arg(++m_run));
        m_storage = HostsTestRegistry::reset(m_storePath);
        // Looked up after the reset, so that the logic and the storage belong to the same fresh
        // registry.
        m_logic = findController<HostsLogic>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(1200, 750);
        m_window->show();
        // Clicks and the visibility checks on child widgets need a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // Overlays live in the test window, so they are closed before it is destroyed. The wait
        // afterwards lets pending events and deferred deletions run before the next init().
        HostsTestRegistry::closeOverlaysAndQuestion();
        m_window.reset();
        QTest::qWait(10);
    }

    void addStoresTheImportedKey_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("typedPassphrase");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QByteArray>("stored");

        const QByteArray unix = keyText("AAAA");
        const int unixLength = int(unix.size());
        QTest::newRow("no extension") << "id_rsa" << unix << "work"
                                      << "pw"
                                      << "work"
                                      << "id_rsa" << unixLength << "pw" << unix;
        QTest::newRow("two dots") << "server.key.pem" << unix << "srv"
                                  << ""
                                  << "srv"
                                  << "pem" << unixLength << "" << unix;
        QTest::newRow("three parts") << "a.b.c" << unix << "abc"
                                     << ""
                                     << "abc"
                                     << "c" << unixLength << "" << unix;
        QTest::newRow("windows line ends kept") << "win.pem" << keyText("AAAA\r\n", "\r\n") << "win"
                                                << ""
                                                << "win"
                                                << "pem" << int(keyText("AAAA\r\n", "\r\n").size())
                                                << "" << keyText("AAAA\r\n", "\r\n");
        // 36 + 34 characters of armour lines, 4 of the body's line.
        QTest::newRow("characters, not bytes") << "u.key" << keyText("密钥é") << "u"
                                               << ""
                                               << "u"
                                               << "key" << 74 << "" << keyText("密钥é");
        QTest::newRow("blanks around name and passphrase")
            << "id_ed25519" << unix << "  my key \t"
            << "  pass phrase  "
            << "my key"
            << "id_ed25519" << unixLength << "pass phrase" << unix;
        // The mark is no part of the key; left in, the key would not parse.
        QTest::newRow("byte order mark dropped")
            << "bom.pem" << QByteArray("\xef\xbb\xbf") + keyText("key") << "bom"
            << ""
            << "bom"
            << "pem" << int(keyText("key").size()) << "" << keyText("key");
    }

    void addStoresTheImportedKey()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, typedName);
        QFETCH(QString, typedPassphrase);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(int, length);
        QFETCH(QString, passphrase);
        QFETCH(QByteArray, stored);

        AddSecureWidget *dialog = openAddDialog();
        const QString path = writeFile(fileName, content);
        importFile(dialog, path);
        // The field shows the bare file name, not the path that was picked.
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), fileName);
        typeInto(dialog, "addSecureName", typedName);
        typeInto(dialog, "addSecurePassword", typedPassphrase);

        // The two clock readings enclose the click, so the key's timestamp must fall between them.
        // That works because adding finishes within the click; the checks below don't wait either.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        pressAdd(dialog);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QCOMPARE(m_storage->secures().size(), 1);
        const SecureItemPtr key = m_storage->secures().first();
        QCOMPARE(key->name, name);
        QCOMPARE(key->type, type);
        QCOMPARE(key->privateKey.toUtf8(), stored);
        QCOMPARE(key->length, length);
        // Ties the length to the decoded text, so it can't slip back to the byte count of the
        // file.
        QCOMPARE(key->length, int(key->privateKey.size()));
        QCOMPARE(key->privateKeyPassword, passphrase);
        QVERIFY(key->timestamp >= before && key->timestamp <= after);
        // Starting values of a key that was just added. Deleting it later sets isSyn, as
        // deleteAsksFirst checks.
        QCOMPARE(key->isSyn, false);
        QCOMPARE(key->version, 0);
        QVERIFY(!key->uuid.isEmpty());
        QVERIFY(m_failures.isEmpty());
        QCOMPARE(m_successes.size(), 1);
        QCOMPARE(m_successes.first().title, QStringLiteral("添加成功"));
        // For the first row this reads "新的证书文件:work.+ id_rsa已被添加"; the odd ".+ " between name and
        // type is part of the expected text.
        QCOMPARE(m_successes.first().message, QStringLiteral("新的证书文件:") + name +
                                                  QStringLiteral(".+ ") + type +
                                                  QStringLiteral("已被添加"));

        // Written through: a store opened afresh on the same file has it.
        HostStorage reopened(m_storePath);
        reopened.onInit();
        QCOMPARE(reopened.secures().size(), 1);
        QCOMPARE(reopened.secures().first()->privateKey.toUtf8(), stored);
        QCOMPARE(reopened.secures().first()->privateKeyPassword, passphrase);
    }

    void namesAreChecked_data()
    {
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("failure"); // "" = accepted

        // The name is trimmed first and then compared with regard to letter case: " Work  "
        // clashes with the stored "Work", while "work" is a different name. Three blanks trim to
        // nothing and count as empty.
        QTest::newRow("same name") << "Work"
                                   << "该名称已被占用";
        QTest::newRow("same name with blanks") << " Work  "
                                               << "该名称已被占用";
        QTest::newRow("other letter case") << "work"
                                           << "";
        QTest::newRow("empty") << ""
                               << "输入不能为空";
        QTest::newRow("only blanks") << "   "
                                     << "输入不能为空";
    }

    void namesAreChecked()
    {
        QFETCH(QString, typedName);
        QFETCH(QString, failure);
        storedKey(QStringLiteral("Work"));

        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, writeFile(QStringLiteral("id_rsa"), keyText("key")));
        typeInto(dialog, "addSecureName", typedName);
        pressAdd(dialog);

        if (failure.isEmpty()) {
            QVERIFY(m_failures.isEmpty());
            QCOMPARE(storedNames(), QStringList({typedName.trimmed(), QStringLiteral("Work")}));
        } else {
            QCOMPARE(m_failures.size(), 1);
            QCOMPARE(m_failures.first().title, failure);
            QVERIFY(m_successes.isEmpty());
            QCOMPARE(storedNames(), QStringList{QStringLiteral("Work")});
            QCOMPARE(m_storage->secures().first()->privateKey, QStringLiteral("abc"));
        }
    }

    void addWithoutImportStoresNothing()
    {
        AddSecureWidget *dialog = openAddDialog();
        typeInto(dialog, "addSecureName", QStringLiteral("lonely"));
        pressAdd(dialog);
        QCOMPARE(m_failures.size(), 1);
        // The name is valid here, so the missing file is the only reason left for the refusal.
        QCOMPARE(m_failures.first().title, QStringLiteral("未导入证书文件"));
        QVERIFY(m_successes.isEmpty());
        QVERIFY(m_storage->secures().isEmpty());
        // A successful add closes the dialog after about two seconds. Waiting a little longer
        // shows that a refused one started no such timer.
        QTest::qWait(2300);
        QCOMPARE(overlayEntries().size(), 1); // the dialog stays for another try
    }

    void unusableFileKeepsThePreviousImport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("invalid UTF-8") << "bytes"
                                       << "不是文本文件";
        QTest::newRow("truncated UTF-8 sequence") << "truncated"
                                                  << "不是文本文件";
        QTest::newRow("valid UTF-8 with NUL bytes") << "binary"
                                                    << "不是文本文件";
        QTest::newRow("missing file") << "missing"
                                      << "文件无法读取";
        QTest::newRow("a folder") << "folder"
                                  << "文件无法读取";
        QTest::newRow("far too large for a key") << "large"
                                                 << "文件太大，不是证书文件";
    }

    void unusableFileKeepsThePreviousImport()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path;
        if (kind == QLatin1String("bytes"))
            path = writeFile(QStringLiteral("bad.pem"), QByteArray("ab\xff\xfe cd\n"));
        else if (kind == QLatin1String("truncated"))
            path = writeFile(QStringLiteral("bad.pem"), QByteArray("key \xe5\xaf"));
        else if (kind == QLatin1String("binary"))
            path = writeFile(QStringLiteral("key.der"), QByteArray("ab\0\0cd\n", 7));
        else if (kind == QLatin1String("missing"))
            path = m_data.filePath(QStringLiteral("nowhere/none.pem"));
        else if (kind == QLatin1String("folder"))
            path = m_data.path();
        else
            path = writeFile(QStringLiteral("big.pem"),
                             QByteArray(AddSecureWidget::maxKeyFileSize + 1, 'A'));

        // Rejected as the first import, saying why: nothing to add.
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, path);
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QString());
        QCOMPARE(m_failures.size(), 1);
        QCOMPARE(m_failures.first().title, QStringLiteral("证书文件无法导入"));
        QCOMPARE(m_failures.first().message, reason);
        m_failures.clear();
        typeInto(dialog, "addSecureName", QStringLiteral("k"));
        pressAdd(dialog);
        QVERIFY(m_storage->secures().isEmpty());
        QCOMPARE(m_failures.size(), 1);
        m_failures.clear();

        // Rejected after a good import: the good one stays.
        const QByteArray good =
            "-----BEGIN RSA PRIVATE KEY-----\r\ngood key\r\n-----END RSA PRIVATE KEY-----\r\n";
        importFile(dialog, writeFile(QStringLiteral("good.key"), good));
        importFile(dialog, path);
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QStringLiteral("good.key"));
        QCOMPARE(m_failures.size(), 1);
        QCOMPARE(m_failures.first().message, reason);
        m_failures.clear();
        QVERIFY(m_successes.isEmpty());
        QVERIFY(m_storage->secures().isEmpty());
        pressAdd(dialog);
        QCOMPARE(m_storage->secures().size(), 1);
        QCOMPARE(m_storage->secures().first()->privateKey.toUtf8(), good);
        QCOMPARE(m_storage->secures().first()->type, QStringLiteral("key"));
    }

    void nonKeyFileIsRefusedWhenPicked_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // "" = taken as a key
        const QByteArray pub =
            "ssh-ed25519 "
            "AAAAC3NzaC1lZDI1NTE5AAAAIO1dU0bB2g2lMWtbRaNq0d0QXXeyrUGSJd4Vlcm7uxe9"
            " me@box\n";
        const QString publicKey = QStringLiteral("这是公钥，不是私钥");
        QTest::newRow("public key line") << pub << publicKey;
        QTest::newRow("authorized_keys with options")
            << QByteArray("# mine\nfrom=\"10.0.0.1\",no-pty ") + pub << publicKey;
        QTest::newRow("armoured public key")
            << QByteArray(
                   "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n")
            << publicKey;
        QTest::newRow("certificate")
            << QByteArray("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
            << "这是证书，不是私钥";
        QTest::newRow("PuTTY key")
            << QByteArray("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n")
            << "PuTTY 密钥需先转换为 OpenSSH 格式";
        QTest::newRow("cut off before its end line")
            << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n")
            << "私钥不完整，缺少 END 行";
        QTest::newRow("end line of another kind")
            << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END EC PRIVATE KEY-----\n")
            << "私钥不完整，缺少 END 行";
        QTest::newRow("other text")
            << QByteArray("just some notes\n") << "不是私钥：没有 BEGIN PRIVATE KEY 行";
        QTest::newRow("empty file") << QByteArray() << "文件是空的";
        QTest::newRow("only blank lines") << QByteArray("\n \r\n") << "文件是空的";
        QTest::newRow("OpenSSH key") << keyText("b3BlbnNzaC1rZXktdjEA") << "";
        QTest::newRow("encrypted PKCS#8 key")
            << QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----\r\nMIIF\r\n"
                          "-----END ENCRYPTED PRIVATE KEY-----\r\n")
            << "";
        QTest::newRow("PEM key after a comment line")
            << QByteArray("my server key\n-----BEGIN EC PRIVATE KEY-----\nMHcC\n"
                          "-----END EC PRIVATE KEY-----\n")
            << "";
    }

    void nonKeyFileIsRefusedWhenPicked()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, writeFile(QStringLiteral("picked"), content));
        if (reason.isEmpty()) {
            QVERIFY(m_failures.isEmpty());
            QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QStringLiteral("picked"));
            return;
        }
        // Said at once, before anything is typed or added.
        QCOMPARE(m_failures.size(), 1);
        QCOMPARE(m_failures.first().title, QStringLiteral("证书文件无法导入"));
        QCOMPARE(m_failures.first().message, reason);
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QString());
        m_failures.clear();
        typeInto(dialog, "addSecureName", QStringLiteral("k"));
        pressAdd(dialog);
        QVERIFY(m_storage->secures().isEmpty());
        QCOMPARE(m_failures.first().title, QStringLiteral("未导入证书文件"));
    }

    void cancelledFileDialogChangesNothing()
    {
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, QString());
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QString());

        importFile(dialog, writeFile(QStringLiteral("first.pem"), keyText("first")));
        importFile(dialog, QString());
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QStringLiteral("first.pem"));
        typeInto(dialog, "addSecureName", QStringLiteral("k"));
        pressAdd(dialog);
        QCOMPARE(m_storage->secures().first()->privateKey.toUtf8(), keyText("first"));
    }

    void importingAgainReplacesTheFile()
    {
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, writeFile(QStringLiteral("first.pem"), keyText("first")));
        importFile(dialog, writeFile(QStringLiteral("id_second"), keyText("second text")));
        QCOMPARE(child<QLineEdit>(dialog, "addSecureFile")->text(), QStringLiteral("id_second"));
        typeInto(dialog, "addSecureName", QStringLiteral("k"));
        pressAdd(dialog);
        const SecureItemPtr key = m_storage->secures().first();
        QCOMPARE(key->privateKey.toUtf8(), keyText("second text"));
        QCOMPARE(key->type, QStringLiteral("id_second"));
        QCOMPARE(key->length, int(keyText("second text").size()));
    }

    void enterInAFieldAdds_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("name") << "addSecureName";
        QTest::newRow("passphrase") << "addSecurePassword";
    }

    void enterInAFieldAdds()
    {
        QFETCH(QString, field);
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, writeFile(QStringLiteral("id_rsa"), keyText("k")));
        typeInto(dialog, "addSecureName", QStringLiteral("typed"));
        QTest::keyClick(dialog->findChild<QLineEdit *>(field), Qt::Key_Return);
        QCOMPARE(storedNames(), QStringList{QStringLiteral("typed")});
        QCOMPARE(m_successes.size(), 1);
    }

    void longNamesKeepTheIconsInReach()
    {
        // 120 wide letters don't fit the row of a list opened at 350.
        const QString longName(120, QLatin1Char('W'));
        storedKey(longName);
        SecureListPage *list = openList();
        QTRY_VERIFY(list->isVisible());
        QWidget *entry = entries(list).first();
        QLabel *name = child<QLabel>(entry, "secureEntryName");
        QToolButton *remove = child<QToolButton>(entry, "secureEntryDelete");
        QTRY_VERIFY(remove->isVisible());
        // The point just past the button's right edge, in the list's coordinates. It may touch the
        // list's width but not exceed it, or the button would be cut off.
        const QPoint right = remove->mapTo(list, QPoint(remove->width(), 0));
        QVERIFY2(right.x() <= list->width(), qPrintable(QString::number(right.x())));
        QCOMPARE(name->toolTip(), longName);
        // The label holds a shortened name, and the tool tip is where the full one can still be
        // read.
        QVERIFY(name->text() != longName);
    }

    void dialogLayout()
    {
        AddSecureWidget *dialog = openAddDialog();
        QCOMPARE(dialog->backgroundColor(), AppGlobals::instance().sidebarColor());
        QCOMPARE(child<QLabel>(dialog, "addSecureTitle")->text(), QStringLiteral("新增证书"));
        QLineEdit *name = child<QLineEdit>(dialog, "addSecureName");
        QLineEdit *file = child<QLineEdit>(dialog, "addSecureFile");
        QLineEdit *password = child<QLineEdit>(dialog, "addSecurePassword");
        QCOMPARE(name->placeholderText(), QStringLiteral("证书备注"));
        QCOMPARE(file->placeholderText(), QStringLiteral("证书文件"));
        QCOMPARE(password->placeholderText(), QStringLiteral("证书密码(可选)"));
        QCOMPARE(name->width(), 260);
        QCOMPARE(password->width(), 260);
        // The file name can come only from an import, never from typing, so it can't disagree with
        // the imported text.
        QVERIFY(file->isReadOnly());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QPushButton>(dialog, "addSecureImport")->text(), QStringLiteral("导入"));
        QPushButton *add = child<QPushButton>(dialog, "addSecureAdd");
        QCOMPARE(add->text(), QStringLiteral("新增"));
        // Bottom right of the dialog.
        const QRect addRect(add->mapTo(dialog, QPoint(0, 0)), add->size());
        // Checks the corner loosely: at a width of 350 the button's right edge must lie beyond
        // 262. Margins may change without breaking this.
        QVERIFY(addRect.right() > dialog->width() * 3 / 4);
        QVERIFY(addRect.bottom() > dialog->height() * 3 / 4);
    }

    void addDialogClosesItselfAfterTwoSeconds()
    {
        storedKey(QStringLiteral("older"));
        SecureListPage *list = openList();
        QTest::mouseClick(child<QPushButton>(list, "secureListImport"), Qt::LeftButton);
        QCOMPARE(overlayEntries().size(), 2);
        auto *dialog = qobject_cast<AddSecureWidget *>(overlayEntries().last()->box()->child());
        QVERIFY(dialog);
        QCOMPARE(overlayEntries().last()->box()->boxWidth(), 350);
        QCOMPARE(overlayEntries().last()->box()->boxHeight(), 400);
        QVERIFY(overlayEntries().last()->box()->showClose());

        importFile(dialog, writeFile(QStringLiteral("new.pem"), keyText("new")));
        typeInto(dialog, "addSecureName", QStringLiteral("newer"));
        pressAdd(dialog);
        QCOMPARE(m_successes.size(), 1);
        QTRY_COMPARE(entryNames(list),
                     QStringList({QStringLiteral("newer"), QStringLiteral("older")}));

        QTest::qWait(1500);
        QCOMPARE(overlayEntries().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(overlayEntries().size(), 1, 2000);
        QCOMPARE(overlayEntries().first()->box()->child(), list);
        QCOMPARE(m_storage->secures().size(), 2);
    }

    void lateCloseSparesOtherOverlays()
    {
        SecureListPage *list = openList();
        AddSecureWidget *dialog = openAddDialog();
        importFile(dialog, writeFile(QStringLiteral("new.pem"), keyText("new")));
        typeInto(dialog, "addSecureName", QStringLiteral("k"));
        pressAdd(dialog);
        QCOMPARE(m_successes.size(), 1);

        // The user closes the dialog at once and opens something else.
        QTest::mouseClick(overlayEntries().last()->box()->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(overlayEntries().size(), 1);
        auto *other = new QLabel(QStringLiteral("other"));
        showOverlay(m_window.get(), other, 200, true, 200);
        QTest::qWait(2500);
        QCOMPARE(overlayEntries().size(), 2);
        QCOMPARE(overlayEntries().first()->box()->child(), list);
        QCOMPARE(overlayEntries().last()->box()->child(), other);
    }

    // Keys live in ~/.ssh, most of them dot files or in a dot folder.
    void importOpensInTheSshFolderShowingHiddenFiles()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        FileOpenDialog::clearNextPath();
        AddSecureWidget widget(QColor(Qt::black));
        widget.show();
        widget.importSecureFile();
        QTRY_VERIFY(FileOpenDialog::openDialog());
        QFileDialog *dialog = FileOpenDialog::openDialog();
        QCOMPARE(QDir(dialog->directory()).canonicalPath(),
                 QDir(home.filePath(QStringLiteral(".ssh"))).canonicalPath());
        QVERIFY(dialog->filter() & QDir::Hidden);
        dialog->reject();
        qputenv("HOME", oldHome);
    }

    // The list names a key by its algorithm, read from the key text, not by
    // the name of the file it came from.
    void listShowsTheAlgorithm()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("id_work"));
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QStringLiteral("phrase"), QStringLiteral("-f"), path});
        QVERIFY(keygen.waitForFinished(10000));
        QCOMPARE(keygen.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        SecureItemPtr key = storedKey(QStringLiteral("generated"));
        key->privateKey = QString::fromLatin1(file.readAll());
        key->type = QStringLiteral("id_work");
        QVERIFY(m_storage->storageSecure(key));
        SecureListPage *list = openList();
        QCOMPARE(child<QLabel>(entries(list).first(), "secureEntryType")->text(),
                 QStringLiteral("Type: ED25519"));
    }

    void listShowsKeysNewestFirst()
    {
        storedKey(QStringLiteral("first"));
        // Changes the type on the object shared with the storage, before the list is opened and
        // reads it.
        storedKey(QStringLiteral("second"))->type = QStringLiteral("id_rsa");
        storedKey(QStringLiteral("third"));
        SecureListPage *list = openList();
        QCOMPARE(child<QLabel>(list, "secureListTitle")->text(), QStringLiteral("请选择证书"));
        QCOMPARE(child<QPushButton>(list, "secureListImport")->text(), QStringLiteral("导入"));
        QCOMPARE(entryNames(list), QStringList({QStringLiteral("third"), QStringLiteral("second"),
                                                QStringLiteral("first")}));
        // Index 1 is "second", the one key with a type of its own; the others have "pem".
        QCOMPARE(child<QLabel>(entries(list).at(1), "secureEntryType")->text(),
                 QStringLiteral("Type: id_rsa"));

        // The list follows the store while it is open.
        storedKey(QStringLiteral("fourth"));
        QTRY_COMPARE(entryNames(list),
                     QStringList({QStringLiteral("fourth"), QStringLiteral("third"),
                                  QStringLiteral("second"), QStringLiteral("first")}));
        // "Type: " stays as it is in any language.
        Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US"));
        QCOMPARE(child<QLabel>(entries(list).first(), "secureEntryType")->text(),
                 QStringLiteral("Type: pem"));
        // Only asks that the title changes with the language while the page is open, without
        // fixing the English wording.
        QVERIFY(child<QLabel>(list, "secureListTitle")->text() != QStringLiteral("请选择证书"));
        // The translator is shared by all tests and init() doesn't set the language, so it is put
        // back here.
        Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
        QCOMPARE(child<QLabel>(list, "secureListTitle")->text(), QStringLiteral("请选择证书"));
    }

    void chooseSetsTheFormKeyAndClosesTheList()
    {
        storedKey(QStringLiteral("a"));
        const SecureItemPtr chosen = storedKey(QStringLiteral("b"));
        storedKey(QStringLiteral("c"));
        SecureListPage *list = openList();
        QCOMPARE(overlayEntries().size(), 1);
        // The list reads c, b, a, so index 1 is the key b.
        QTest::mouseClick(child<QToolButton>(entries(list).at(1), "secureEntryChoose"),
                          Qt::LeftButton);
        QCOMPARE(m_logic->state()->keyUuid(), chosen->uuid);
        // No wait: the list must be closed by the time the click returns.
        QVERIFY(overlayEntries().isEmpty());
        // Choosing only sets the key in the form's state and leaves the storage as it was.
        QCOMPARE(m_storage->secures().size(), 3);
    }

    // The whole round through the host form: open the list from the key
    // button, choose, then delete the chosen key.
    void formKeyButtonFollowsChoiceAndDeletion()
    {
        storedKey(QStringLiteral("a"));
        const SecureItemPtr chosen = storedKey(QStringLiteral("b"));
        // The test window is the parent and deletes the form in cleanup().
        auto *form = new HostForm(m_logic, m_window.get());
        form->resize(1000, 200);
        form->show();
        // With this value the form is expected to show its key button, which the wait below relies
        // on.
        m_logic->state()->setAuthType(1);
        m_logic->state()->hostController->setText(QStringLiteral("127.0.0.1"));
        QPushButton *keyButton = form->keyButton();
        QTRY_VERIFY(keyButton->isVisible());
        QCOMPARE(keyButton->text(), QStringLiteral("选择密钥"));

        QTest::mouseClick(keyButton, Qt::LeftButton);
        QCOMPARE(overlayEntries().size(), 1);
        auto *list = qobject_cast<SecureListPage *>(overlayEntries().first()->box()->child());
        QVERIFY(list);
        // The first entry is b, the key stored last.
        QTest::mouseClick(child<QToolButton>(entries(list).first(), "secureEntryChoose"),
                          Qt::LeftButton);
        QVERIFY(overlayEntries().isEmpty());
        QTRY_COMPARE(keyButton->text(), QStringLiteral("b"));

        QTest::mouseClick(keyButton, Qt::LeftButton);
        // Choosing closed the first list, so the old pointer must not be used; the second click
        // opened a new page.
        list = qobject_cast<SecureListPage *>(overlayEntries().first()->box()->child());
        // Answers the coming question in advance, so no message box has to be pressed.
        MessageBox::setNextAnswer(MessageBox::Ok);
        QTest::mouseClick(child<QToolButton>(entries(list).first(), "secureEntryDelete"),
                          Qt::LeftButton);
        QTRY_COMPARE(storedNames(), QStringList{QStringLiteral("a")});
        // The state keeps the uuid of the deleted key. The button goes back to its "choose" text
        // all the same, so its label depends on whether the key still exists and not only on
        // whether a uuid is set.
        QCOMPARE(m_logic->state()->keyUuid(), chosen->uuid);
        QTRY_COMPARE(keyButton->text(), QStringLiteral("选择密钥"));
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("realDialog");
        // Both answers are tried in both ways, once given in advance and once by pressing the real
        // button, so that the shortcut is held to the same results as the dialog.
        QTest::newRow("OK, answered in advance") << true << false;
        QTest::newRow("cancel, answered in advance") << false << false;
        QTest::newRow("OK pressed") << true << true;
        QTest::newRow("cancel pressed") << false << true;
    }

    void deleteAsksFirst()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, realDialog);
        storedKey(QStringLiteral("a"));
        const SecureItemPtr doomed = storedKey(QStringLiteral("b"));
        storedKey(QStringLiteral("c"));
        auto host = SSHAccount::create(QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"));
        // The host refers to the key by uuid, and so does the form's state below. This sets up the
        // check that deletion leaves both references alone.
        host->keyPath = doomed->uuid;
        m_storage->storageAccount(host);
        m_logic->state()->setKeyUuid(doomed->uuid);
        QStringList removedRemotely;
        // Collects the uuids that the storage passes on for remote removal: one after a confirmed
        // deletion, none after a cancelled one.
        m_storage->setRemoteRemover(
            [&removedRemotely](const QString &uuid) { removedRemotely << uuid; });
        const qint64 before = QDateTime::currentMSecsSinceEpoch();

        SecureListPage *list = openList();
        if (!realDialog)
            MessageBox::setNextAnswer(confirm ? MessageBox::Ok : MessageBox::Cancel);
        QTest::mouseClick(child<QToolButton>(entries(list).at(1), "secureEntryDelete"),
                          Qt::LeftButton);
        // The list closes on the click itself; in the rows with a real dialog the question hasn't
        // been answered yet at this point.
        QVERIFY(overlayEntries().isEmpty());
        // The timestamp is checked in the cancelled rows too, so it doesn't depend on the answer.
        QVERIFY(doomed->timestamp >= before);

        if (realDialog) {
            // The click has returned while the question is still open, so the dialog doesn't block
            // and its answer is handled later.
            QDialog *dialog = MessageBox::openDialog();
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirmTitle"))->text(),
                     QStringLiteral("删除证书"));
            // The text names the key in brackets, here b, so the user sees which one is meant.
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirmText"))->text(),
                     QStringLiteral("确定要删除证书吗 [b] ？删除后将影响到使用该证书登录的主机，"
                                    "此操作无法恢复！"));
            QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("confirmCancel"))->text(),
                     QStringLiteral("不删除"));
            QTest::mouseClick(
                dialog->findChild<QPushButton *>(confirm ? QStringLiteral("confirmOk")
                                                         : QStringLiteral("confirmCancel")),
                Qt::LeftButton);
        }
        // A fixed wait, because a cancelled deletion changes nothing that could be waited for.
        QTest::qWait(50);

        if (confirm) {
            QCOMPARE(storedNames(), QStringList({QStringLiteral("c"), QStringLiteral("a")}));
            // The key has left the storage, but the test still holds the object and can see the
            // flag that deletion set on it.
            QVERIFY(doomed->isSyn);
            QCOMPARE(removedRemotely, QStringList{doomed->uuid});
        } else {
            QCOMPARE(storedNames(),
                     QStringList({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
            QVERIFY(!doomed->isSyn);
            QVERIFY(removedRemotely.isEmpty());
        }
        // Hosts and the form keep pointing at the key either way.
        QCOMPARE(m_storage->hosts().size(), 1);
        // The field is an optional, and QCOMPARE wants the same type on both sides, so the
        // expected uuid is wrapped.
        QCOMPARE(m_storage->hosts().first()->keyPath, std::optional<QString>(doomed->uuid));
        QCOMPARE(m_logic->state()->keyUuid(), doomed->uuid);

        HostStorage reopened(m_storePath);
        reopened.onInit();
        // The deletion must have reached the file: two keys are left of three, or all three after
        // a cancel.
        QCOMPARE(reopened.secures().size(), confirm ? 2 : 3);
        QCOMPARE(reopened.hosts().size(), 1);
        QCOMPARE(reopened.hosts().first()->keyPath, std::optional<QString>(doomed->uuid));
    }

    void fileDialogAnswersOnce_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("file chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void fileDialogAnswersOnce()
    {
        QFETCH(bool, accept);
        const QString path = writeFile(QStringLiteral("chosen.pem"), "x");
        QStringList answers;
        FileOpenDialog::open(m_window.get(), [&answers](const QString &p) { answers << p; });
        QFileDialog *dialog = FileOpenDialog::openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // Opening returns before there is an answer; callers have to do their work in the
        // callback.
        QVERIFY(answers.isEmpty());
        if (accept) {
            dialog->selectFile(path);
            // QFileDialog makes accept() protected, while it is public in QDialog. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
        // Gives a second answer the time to show up, as an accepted or rejected dialog sends more
        // than one signal.
        QTest::qWait(20);
        // One answer exactly: the absolute path of the chosen file, or an empty string for a
        // cancel.
        QCOMPARE(answers, QStringList{accept ? QFileInfo(path).absoluteFilePath() : QString()});
        QTRY_VERIFY(!FileOpenDialog::openDialog());
    }

    void fileDialogSeamAnswersLater()
    {
        QStringList answers;
        // The path is handed over as it is and the file need not exist, since nothing here opens
        // it.
        FileOpenDialog::setNextPath(QStringLiteral("/tmp/x"));
        FileOpenDialog::open(m_window.get(), [&answers](const QString &p) { answers << p; });
        // Even an answer set in advance arrives only through the event loop, so callers meet the
        // same order of events as with the real dialog, and no dialog is created.
        QVERIFY(answers.isEmpty());
        QVERIFY(!FileOpenDialog::openDialog());
        QTRY_COMPARE(answers, QStringList{QStringLiteral("/tmp/x")});

        // A parent that went away takes the answer with it.
        auto *parent = new QWidget;
        FileOpenDialog::setNextPath(QStringLiteral("/tmp/y"));
        FileOpenDialog::open(parent, [&answers](const QString &p) { answers << p; });
        // Deleted before the event loop gets to run, while the answer is still on its way.
        delete parent;
        QTest::qWait(20);
        // Still just the answer from the first half: the callback of the deleted parent was not
        // called.
        QCOMPARE(answers.size(), 1);
    }
};

QTEST_MAIN(TestSecureKeys)
#include "tst_secure_keys.moc"
