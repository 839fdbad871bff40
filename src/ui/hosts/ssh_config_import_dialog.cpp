/*
 * Previews an import from the user's SSH configuration and carries it out on request. openForUser
 * reads the configuration, has SshConfigImport::plan compare it with the saved hosts and hands the
 * result to the constructor, which fills the list once and counts the new hosts and their keys.
 * importAll passes those same candidates to SshConfigImport::apply, then reports the counts in a
 * toast and through imported before closing. The plan is made once, at opening, and is not
 * refreshed while the dialog is shown.
 */
#include "ui/hosts/ssh_config_import_dialog.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

SshConfigImportDialog::SshConfigImportDialog(QList<SshConfigImport::Candidate> candidates,
                                             QStringList notes, QWidget *parent)
    : QDialog(parent)
    , m_candidates(std::move(candidates))
    , m_list(new QTreeWidget(this))
    , m_keys(new QCheckBox(this))
    , m_import(new QPushButton(this))
    , m_cancel(new QPushButton(i18n(QStringLiteral("取消")), this))
{
    // The style sheet below selects the dialog and several of its widgets by object name, so
    // renaming one means changing its selector as well.
    setObjectName(QStringLiteral("sshConfigImport"));
    setWindowTitle(i18n(QStringLiteral("从 ~/.ssh/config 导入主机")));
    // Closing by either button deletes the dialog, so a pointer from openForUser must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 420);
    setStyleSheet(QStringLiteral(
        "QDialog#sshConfigImport { background: #22262b; }"
        "QLabel, QCheckBox { color: #e6e6e6; }"
        "QLabel#sshConfigImportTitle { font-size: 14pt; font-weight: 600; }"
        "QLabel#sshConfigImportNotes { color: #9aa3ad; }"
        "QTreeWidget { background: #1a1d21; color: #e6e6e6; border: none; }"
        "QHeaderView::section { background: #22262b; color: #9aa3ad; border: none;"
        " padding: 4px; }"
        "QPushButton { padding: 6px 16px; border-radius: 4px; color: #90caf9;"
        " background: transparent; border: none; }"
        "QPushButton#sshConfigImportOk { background: #1e88e5; color: white; }"
        "QPushButton#sshConfigImportOk:disabled { background: #2a2f36; color: #7a828c; }"));

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("sshConfigImportTitle"));
    layout->addWidget(title);

    m_list->setObjectName(QStringLiteral("sshConfigImportList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({i18n(QStringLiteral("主机名称")), i18n(QStringLiteral("IP地址")),
                             i18n(QStringLiteral("用户名")), i18n(QStringLiteral("端口")),
                             i18n(QStringLiteral("密钥"))});
    // The columns follow their contents, and in this mode the user cannot drag them to another
    // width.
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    int fresh = 0;
    int withKey = 0;
    // Every candidate gets a row, but only new ones are counted. Of five hosts with one saved and
    // one repeated, three are new; if two of those have a key file, the button shows (3) and the
    // check box (2).
    for (const SshConfigImport::Candidate &candidate : std::as_const(m_candidates)) {
        const SshConfigHost &host = candidate.host;
        auto *row = new QTreeWidgetItem(m_list);
        // At most one remark follows the alias, and "already saved" wins when both apply. An entry
        // "web" that repeats "www" reads "web  (与 www 相同)".
        QString name = host.alias;
        if (candidate.alreadySaved)
            name += QStringLiteral("  ") + i18n(QStringLiteral("(已保存)"));
        else if (!candidate.sameAs.isEmpty())
            name +=
                QStringLiteral("  ") + i18n(QStringLiteral("(与 %1 相同)")).arg(candidate.sameAs);
        row->setText(0, name);
        row->setText(1, host.hostName);
        row->setText(2, host.user);
        row->setText(3, QString::number(host.port));
        row->setText(4, candidate.keyFile.isEmpty() ? QString()
                                                    : QFileInfo(candidate.keyFile).fileName());
        // Greyed rows stop here: their keys are not counted, and an unusable ProxyJump gets no
        // note, since nothing of them will be added.
        if (!SshConfigImport::isNew(candidate)) {
            for (int column = 0; column < m_list->columnCount(); ++column)
                row->setForeground(column, QColor(0x6b7580));
            continue;
        }
        ++fresh;
        if (!candidate.keyFile.isEmpty())
            ++withKey;
        // The notes from reading the file come first, and the jump hosts that cannot be applied
        // are appended to them in file order. The label is therefore built after this loop.
        if (!host.proxyJump.isEmpty() && !candidate.jumpApplies)
            notes << SshConfigImport::jumpNote(host);
    }
    layout->addWidget(m_list, 1);

    if (!notes.isEmpty()) {
        auto *noteLabel = new QLabel(notes.join(QLatin1Char('\n')), this);
        noteLabel->setObjectName(QStringLiteral("sshConfigImportNotes"));
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }

    m_keys->setObjectName(QStringLiteral("sshConfigImportKeys"));
    m_keys->setText(i18n(QStringLiteral("同时导入密钥文件")) +
                    QStringLiteral(" (%1)").arg(withKey));
    // Without a key to bring along the box stays hidden and unticked, so importAll passes false
    // for the keys.
    m_keys->setVisible(withKey > 0);
    layout->addWidget(m_keys);

    m_import->setObjectName(QStringLiteral("sshConfigImportOk"));
    m_import->setText(fresh > 0 ? i18n(QStringLiteral("导入")) + QStringLiteral(" (%1)").arg(fresh)
                                : i18n(QStringLiteral("没有新的主机")));
    // With nothing new the button stays visible but disabled, and its text gives the reason.
    m_import->setEnabled(fresh > 0);
    m_cancel->setObjectName(QStringLiteral("sshConfigImportCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_import);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, &SshConfigImportDialog::importAll);
}

void SshConfigImportDialog::importAll()
{
    // The storage is looked up again at the click rather than kept from opening. When there is
    // none, nothing is imported and the dialog stays open.
    auto *storage = findController<HostStorage>();
    if (!storage)
        return;
    // A second click must not add the same candidates again.
    m_import->setEnabled(false);
    const SshConfigImport::Outcome outcome =
        SshConfigImport::apply(m_candidates, m_keys->isChecked(), *storage);
    // These notes go to the log only; the toast has room for just the two counts.
    for (const QString &note : outcome.notes)
        qCInfo(lcUi).noquote() << "import:" << note;
    Notices::showToastSuccess(
        i18n(QStringLiteral("导入成功")),
        i18n(QStringLiteral("已导入主机")) + QStringLiteral(": %1, ").arg(outcome.hosts) +
            i18n(QStringLiteral("密钥")) + QStringLiteral(": %1").arg(outcome.keys));
    // Emitted before accept, while the dialog is certain to exist for its listeners.
    emit imported(outcome.hosts, outcome.keys);
    accept();
}

SshConfigImportDialog *SshConfigImportDialog::openForUser(QWidget *parent)
{
    const SshConfigResult config = SshConfigImport::readUserConfig();
    auto *storage = findController<HostStorage>();
    // A missing storage is treated like an empty configuration. The toast's detail is the first
    // note from reading the file, or its path when there is no note. Callers must expect null.
    if (config.hosts.isEmpty() || !storage) {
        Notices::showToastFail(i18n(QStringLiteral("没有可导入的主机")),
                               config.notes.isEmpty() ? QStringLiteral("~/.ssh/config")
                                                      : config.notes.first());
        return nullptr;
    }
    auto *dialog = new SshConfigImportDialog(SshConfigImport::plan(config, storage->hosts()),
                                             config.notes, parent);
    // open() returns at once, with the dialog modal to its parent window; the result arrives later
    // through imported.
    dialog->open();
    return dialog;
}
