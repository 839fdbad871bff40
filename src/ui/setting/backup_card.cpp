#include "ui/setting/backup_card.h"

#include "async/start_owned.h"
#include "core/controller_registry.h"
#include "core/file_pick_prompt.h"
#include "core/folder_pick_prompt.h"
#include "core/host_storage.h"
#include "core/local_backup.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "platform/private_folder.h"
#include "platform/secret_memory.h"
#include "ssh/known_hosts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr qint64 kMaxBackupSize = 256ll * 1024 * 1024;

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    return pushButton;
}

} // namespace

BackupCard::BackupCard(QWidget *parent)
    : SettingCard(i18n(QStringLiteral("备份")), parent)
{
    setObjectName(QStringLiteral("backupCard"));
    m_export = button(i18n(QStringLiteral("导出")), "exportBackup", this);
    m_import = button(i18n(QStringLiteral("导入")), "importBackup", this);
    addRow(i18n(QStringLiteral("导出本地数据")),
           i18n(QStringLiteral(
               "主机、分组、密钥、命令、设置和已知主机，存成一个由你设定的密码加密的文件")),
           {m_export});
    addRow(i18n(QStringLiteral("导入备份")),
           i18n(QStringLiteral("按 uuid 合并：已有的记录保持不变")), {m_import});
    connect(m_export, &QPushButton::clicked, this,
            [this] { startOwned(this, exportAll(), QStringLiteral("export backup")); });
    connect(m_import, &QPushButton::clicked, this,
            [this] { startOwned(this, importFile(), QStringLiteral("import backup")); });
}

QCoro::Task<> BackupCard::exportAll()
{
    if (m_busy)
        co_return;
    QPointer<BackupCard> self(this);
    m_busy = true;
    const QString folder =
        co_await FolderPickPrompt::pickFolder(i18n(QStringLiteral("选择保存备份的文件夹")));
    std::optional<QStringList> values;
    if (!folder.isEmpty() && self) {
        QList<TextInputPrompt::Field> fields(2);
        fields[0].hint = i18n(QStringLiteral("备份密码"));
        fields[0].hidden = true;
        fields[1].hint = i18n(QStringLiteral("再次输入备份密码"));
        fields[1].hidden = true;
        values = co_await TextInputPrompt::ask(
            i18n(QStringLiteral("备份密码")),
            i18n(QStringLiteral("导出的文件由这个密码加密，导入时需要输入它；它不会被保存。")),
            fields);
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!values || values->size() != 2)
        co_return;
    QString password = values->at(0);
    const bool same = values->at(1) == password;
    for (QString &value : *values)
        SecretMemory::wipe(value);
    if (password.isEmpty() || !same) {
        SecretMemory::wipe(password);
        Notices::showToastFail(i18n(QStringLiteral("未导出")),
                               i18n(QStringLiteral("两次输入的密码不一致")));
        co_return;
    }
    HostStorage *storage = findController<HostStorage>();
    const std::optional<QByteArray> bytes =
        co_await LocalBackup::exportAll(storage, KnownHosts::defaultPath(), std::move(password));
    if (!self)
        co_return;
    const QString path = QDir(folder).filePath(
        QStringLiteral("kestrun-backup-%1.kbak")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QFile file;
    QString error;
    const bool written = bytes && PrivateFolder::createNewFile(path, file, &error) &&
                         file.write(*bytes) == bytes->size() && file.flush();
    if (!written) {
        file.remove();
        Notices::showToastFail(i18n(QStringLiteral("未导出")), error);
        co_return;
    }
    Notices::showToastSuccess(i18n(QStringLiteral("已导出")), path);
}

QCoro::Task<> BackupCard::importFile()
{
    if (m_busy)
        co_return;
    QPointer<BackupCard> self(this);
    m_busy = true;
    const QStringList files =
        co_await FilePickPrompt::pickFiles(i18n(QStringLiteral("选择备份文件")));
    QByteArray bytes;
    if (!files.isEmpty()) {
        QFile file(files.first());
        if (file.size() <= kMaxBackupSize && file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    std::optional<QStringList> values;
    if (!bytes.isEmpty() && self) {
        QList<TextInputPrompt::Field> fields(1);
        fields[0].hint = i18n(QStringLiteral("备份密码"));
        fields[0].hidden = true;
        values = co_await TextInputPrompt::ask(
            i18n(QStringLiteral("备份密码")),
            i18n(QStringLiteral("请输入导出这个文件时设定的密码。")), fields);
    }
    if (!self)
        co_return;
    if (!values || values->isEmpty()) {
        m_busy = false;
        co_return;
    }
    QString password = values->first();
    SecretMemory::wipe((*values)[0]);
    const LocalBackup::Imported result = co_await LocalBackup::importAll(
        findController<HostStorage>(), KnownHosts::defaultPath(), bytes, std::move(password));
    if (!self)
        co_return;
    m_busy = false;
    const LocalBackup::Counts &n = result.added;
    const QString added =
        i18n(QStringLiteral(
                 "主机 %1 个、分组 %2 个、密钥 %3 个、命令 %4 个、设置 %5 项、已知主机 %6 个"))
            .arg(n.hosts)
            .arg(n.groups)
            .arg(n.keys)
            .arg(n.commands)
            .arg(n.settings)
            .arg(n.knownHosts);
    if (result.ok)
        Notices::showAlert(i18n(QStringLiteral("已导入")), added);
    else
        Notices::showAlert(i18n(QStringLiteral("未能导入")), i18n(result.error));
}
