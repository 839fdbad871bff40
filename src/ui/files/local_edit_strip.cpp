/*
 * Shows which remote files are being edited locally and tells the user how openings, uploads and
 * reloads went. open() notes the path in m_opening, starts the editor's task and drops the path
 * when the task ends, while the editor's signals lead to toasts, alerts or a new line of text.
 * refreshText rebuilds that line from the editor's own list and m_opening, so the strip keeps no
 * second list of edited files that could drift.
 */
#include "ui/files/local_edit_strip.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "session/transfer_names.h"
#include "ui/common/svg_icon.h"
#include "ui/files/edit_conflict_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace {

QString fileName(const QString &remotePath)
{
    return TransferNames::getParentDirAndFolderName(remotePath).second;
}

} // namespace

LocalEditStrip::LocalEditStrip(RemoteFileEditor::SftpSource sftp, QWidget *parent)
    : QWidget(parent)
    , m_editor(new RemoteFileEditor(std::move(sftp), this))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("localEditStrip"));
    m_label->setObjectName(QStringLiteral("localEditText"));
    m_label->setStyleSheet(QStringLiteral("color:rgba(255,255,255,170);font-size:12px;"));
    auto *icon = new QLabel(this);
    icon->setPixmap(SvgIcon::pixmap(QStringLiteral("edit"), 14, QColor(255, 255, 255, 170)));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(icon);
    layout->addWidget(m_label, 1);
    // The callback holds a guarded pointer instead of this: once the strip is destroyed it reads
    // null, and the question is asked without a parent window.
    QPointer<LocalEditStrip> self(this);
    m_editor->setConflictAsk([self](QString remotePath) {
        return EditConflictDialog::ask(self ? self->window() : nullptr, remotePath);
    });
    connect(m_editor, &RemoteFileEditor::editedFilesChanged, this, &LocalEditStrip::refreshText);
    connect(m_editor, &RemoteFileEditor::uploaded, this, [](const QString &remotePath) {
        Notices::showToastSuccess(i18n(QStringLiteral("已上传")), fileName(remotePath));
    });
    connect(m_editor, &RemoteFileEditor::reloaded, this, [](const QString &remotePath) {
        Notices::showToastSuccess(i18n(QStringLiteral("已载入服务器上的版本")),
                                  fileName(remotePath));
    });
    connect(m_editor, &RemoteFileEditor::failed, this,
            [this](const QString &, const QString &message) { showFailure(message); });
    // Needs both the editor and the label; with nothing being edited yet it hides the strip.
    refreshText();
}

LocalEditStrip::~LocalEditStrip()
{
    // Before the widget's own parts go: the editor still reports as it
    // ends, and its folder goes with it.
    delete m_editor;
}

void LocalEditStrip::open(const QString &remotePath)
{
    qCInfo(lcUi) << "edit locally" << remotePath;
    // Added before the task starts, so the line shows the file while it is still on its way. A
    // path opened twice is listed twice, and each ending task takes away one of them through
    // removeOne.
    m_opening.append(remotePath);
    refreshText();
    startOwned(
        this, m_editor->open(remotePath),
        [this, remotePath](SshError error) {
            m_opening.removeOne(remotePath);
            refreshText();
            if (error)
                showFailure(error.message());
        },
        QStringLiteral("LocalEditStrip::open"));
}

void LocalEditStrip::showFailure(const QString &message)
{
    qCWarning(lcUi) << "local edit:" << message;
    // An alert, not a toast: a toast keeps 50 characters, and the path with
    // the server's reason is longer than that.
    Notices::showAlert(i18n(QStringLiteral("本地编辑失败")), message);
}

void LocalEditStrip::refreshText()
{
    const QStringList files = m_editor->editedFiles();
    // A file still being opened is enough to show the strip, before the editor lists it.
    setVisible(!files.isEmpty() || !m_opening.isEmpty());
    const auto names = [](const QStringList &paths) {
        QStringList shown;
        for (const QString &path : paths)
            shown << fileName(path);
        return shown.join(QStringLiteral(", "));
    };
    // An empty list adds no part, so the separator appears only when both exist. With a.txt and
    // b.txt edited and c.log opening, the first part ends in "a.txt, b.txt" and the second in
    // "c.log".
    QStringList parts;
    if (!files.isEmpty())
        parts << i18n(QStringLiteral("本地编辑中")) + QStringLiteral(": ") + names(files);
    if (!m_opening.isEmpty())
        parts << i18n(QStringLiteral("正在打开")) + QStringLiteral(": ") + names(m_opening);
    m_text = parts.join(QStringLiteral(" · "));
    // The line has file names only, so the tool tip gives the full paths, one per line, to tell
    // files of the same name apart.
    setToolTip((files + m_opening).join(QLatin1Char('\n')));
    // The cut is made for the label's present width, while m_text keeps the whole line.
    m_label->setText(
        m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, qMax(0, m_label->width())));
}

void LocalEditStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width needs a new cut, made from the full text and not from the shortened one.
    refreshText();
}
