#include "ui/codes/codes_page.h"

#include "async/start_owned.h"
#include "cloud/ai_exchange.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/codes/codes_logic.h"
#include "ui/codes/command_editor.h"
#include "ui/codes/command_list_view.h"
#include "ui/common/fill_button.h"
#include "ui/dialogs/message_box.h"
#include "ui/notice/toasts.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

// Both placeholders are real editor text, not a hint painted behind it. save() takes whatever the
// editor holds, so these lines become part of the statement unless the user removes them.
const QString CodesPage::firstPlaceholder =
    QStringLiteral("# 请输入命令，保存后可在终端一键使用，也可以批量发送到每个终端\n"
                   "# 如果命令中涉及自定义参数，请使用{[$参数名]}\n"
                   "# 例如:mkdir {[$新文件夹]} \n"
                   "# 编写命令前请删除以上注释\n");
const QString CodesPage::newPlaceholder =
    QStringLiteral("# 请输入命令，保存后可在终端一键使用，也可以批量发送到每个终端\n"
                   "# 如果命令中涉及自定义参数，请使用{[$参数名]}\n"
                   "# 例如:mkdir {[$新文件夹]}\n"
                   "# 编写命令前请删除以上注释");

namespace {

// Shared by the two panels and the editor's backdrop, so that the editor blends into the panel it
// sits on.
const QColor panelColour(0xFF1E2022);

// The style rule selects by object name, for example "#codesListPanel{background:#1e2022;...}".
// Without the selector the background and the rounded corners would also apply to the child
// widgets.
QWidget *panel(const char *name, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#%1{background:%2;border-radius:10px;}")
                         .arg(QString::fromLatin1(name), panelColour.name()));
    return w;
}

// The style sheets that buildRightPanel() gives its two fields name no text colour, so both
// colours are taken from this palette.
void setHintColour(QLineEdit *field, const QColor &text, const QColor &hint)
{
    QPalette p = field->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, hint);
    field->setPalette(p);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CodesPage::CodesPage(QWidget *parent)
    : QWidget(parent)
    , m_storage(findController<HostStorage>())
{
    setObjectName(QStringLiteral("codesPage"));
    ControllerRegistry::instance().lazyPut<CodesLogic>([] { return new CodesLogic; });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 40, 20, 40);
    row->setSpacing(10);
    row->addWidget(buildLeftPanel(), 1);
    row->addWidget(buildRightPanel(), 3);

    m_editor->setText(i18n(firstPlaceholder));
    m_name->setText(untitled);
    extractSpecialParams(m_editor->text());
    connect(this, &CodesPage::aiRequested, this, &CodesPage::streamAiAnswer);
}

QWidget *CodesPage::buildLeftPanel()
{
    QWidget *left = panel("codesListPanel", this);
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);
    m_list = new CommandListView(m_storage, left);
    connect(m_list, &CommandListView::commandClicked, this, &CodesPage::setSelectedIndex);
    column->addWidget(m_list, 1);
    m_add = new QPushButton(i18n(QStringLiteral("新增命令")), left);
    m_add->setObjectName(QStringLiteral("addCommandButton"));
    m_add->setFixedHeight(35);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(
        QStringLiteral("QPushButton{background:rgba(255,255,255,0.08);color:white;border:none;"
                       "border-radius:6px;}QPushButton:hover{background:rgba(255,255,255,0.16);}"));
    // Once -1 has been selected, another click returns early in setSelectedIndex(), so a new
    // command being typed is not wiped.
    connect(m_add, &QPushButton::clicked, this, [this] { setSelectedIndex(-1); });
    column->addWidget(m_add);
    return left;
}

QWidget *CodesPage::buildRightPanel()
{
    QWidget *right = panel("codesEditorPanel", this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    m_name = new QLineEdit(right);
    m_name->setObjectName(QStringLiteral("commandName"));
    m_name->setFixedSize(400, 35);
    QFont nf = m_name->font();
    nf.setPointSizeF(20);
    nf.setBold(true);
    m_name->setFont(nf);
    m_name->setPlaceholderText(i18n(QStringLiteral("请输入命令名称")));
    setHintColour(m_name, Qt::white, QColor(0xFF919191));
    m_name->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    column->addWidget(m_name);

    m_ai = new QLineEdit(right);
    m_ai->setObjectName(QStringLiteral("aiPrompt"));
    m_ai->setFixedSize(600, 35);
    QFont af = m_ai->font();
    af.setPointSizeF(18);
    m_ai->setFont(af);
    m_ai->setPlaceholderText(i18n(QStringLiteral("AI指令框(例如，请帮我写一个查找大文件命令)")));
    setHintColour(m_ai, QColor(0xFF919191), QColor(0xFF6E6E6E));
    m_ai->setStyleSheet(QStringLiteral(
        "QLineEdit{background:transparent;border:none;border-bottom:1px solid #6E6E6E;}"));
    connect(m_ai, &QLineEdit::returnPressed, this, &CodesPage::askAi);
    column->addWidget(m_ai);
    column->addSpacing(20);

    m_editor = new CommandEditor(maxEditorLines, 0, right);
    m_editor->setBackdrop(panelColour);
    connect(m_editor, &CommandEditor::textChanged, this,
            [this] { extractSpecialParams(m_editor->text()); });
    auto *editorRow = new QHBoxLayout;
    editorRow->setContentsMargins(0, 0, 80, 0);
    editorRow->addWidget(m_editor);
    column->addLayout(editorRow);
    column->addStretch(1);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    auto *chipScroll = new QScrollArea(right);
    chipScroll->setObjectName(QStringLiteral("paramChips"));
    chipScroll->setFixedHeight(50);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_chipRow = new QWidget(chipScroll);
    m_chipRow->setObjectName(QStringLiteral("paramChipRow"));
    m_chipRow->setStyleSheet(QStringLiteral("#paramChipRow{background:transparent;}"));
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    m_chipLayout->addStretch(1);
    chipScroll->setWidget(m_chipRow);
    bottom->addWidget(chipScroll, 1);

    m_delete = new FillButton(i18n(QStringLiteral("删除")), QColor(0xFFC62828), right);
    m_delete->setObjectName(QStringLiteral("deleteCommandButton"));
    m_save = new FillButton(i18n(QStringLiteral("保存")), QColor(0xFF2E7D32), right);
    m_save->setObjectName(QStringLiteral("saveCommandButton"));
    for (FillButton *b : {m_delete, m_save}) {
        b->setFixedSize(70, 35);
        bottom->addWidget(b);
    }
    m_delete->setVisible(false);
    connect(m_delete, &QPushButton::clicked, this, &CodesPage::deleteSelected);
    connect(m_save, &QPushButton::clicked, this, &CodesPage::save);
    column->addLayout(bottom);
    return right;
}

void CodesPage::setSelectedIndex(int index)
{
    // m_selectedIndex starts at -1, so without the flag the first request for a new command would
    // look like no change and the opening text would stay.
    if (m_selectionSet && index == m_selectedIndex)
        return;
    m_selectionSet = true;
    m_selectedIndex = index;
    showSelection();
    // Emits the member rather than the argument, because showSelection() may just have reset it to
    // -1.
    emit selectedIndexChanged(m_selectedIndex);
}

void CodesPage::showSelection()
{
    const QList<CommandPtr> commands = m_storage ? m_storage->commands() : QList<CommandPtr>{};
    const CommandPtr command = commands.value(m_selectedIndex);
    if (m_selectedIndex == -1 || !command) {
        m_editor->setText(i18n(newPlaceholder));
        m_name->setText(untitled);
    } else {
        m_editor->setText(command->statement);
        m_name->setText(command->name);
    }
    if (commands.isEmpty())
        m_selectedIndex = -1;
    m_delete->setVisible(m_selectedIndex != -1);
}

void CodesPage::extractSpecialParams(const QString &text)
{
    // The leading :: picks the free function; without it the name would resolve to this member.
    m_params = ::extractSpecialParams(text);
    rebuildChips();
    emit paramsChanged();
}

void CodesPage::rebuildChips()
{
    // chips() returns a separate list, so deleting widgets does not disturb the loop. Deleting a
    // chip also takes it out of the layout, which leaves just the stretch.
    for (QWidget *chip : chips())
        delete chip;
    for (qsizetype i = 0; i < m_params.size(); ++i) {
        auto *chip = new QLabel(m_params.at(i).paramName, m_chipRow);
        chip->setObjectName(QStringLiteral("paramChip"));
        chip->setFixedHeight(30);
        chip->setStyleSheet(QStringLiteral("QLabel{color:white;background:rgba(255,255,255,0.18);"
                                           "border-radius:15px;padding:0 12px;}"));
        // With two parameters the chips land at 0 and 1, and the stretch moves to 2.
        m_chipLayout->insertWidget(int(i), chip);
    }
}

QList<QWidget *> CodesPage::chips() const
{
    QList<QWidget *> list;
    for (int i = 0; i < m_chipLayout->count(); ++i) {
        // The trailing stretch is a layout item without a widget, so it is skipped here.
        if (QWidget *w = m_chipLayout->itemAt(i)->widget())
            list.append(w);
    }
    return list;
}

QStringList CodesPage::chipTexts() const
{
    QStringList texts;
    // The cast holds because rebuildChips() puts only QLabels into this layout; another kind of
    // widget there would break it.
    for (QWidget *chip : chips())
        texts.append(static_cast<QLabel *>(chip)->text());
    return texts;
}

// Stores the trimmed name and statement, either as a new command or over the selected one. Text
// made only of spaces or line breaks counts as empty and is refused before the store is touched.
void CodesPage::save()
{
    const QString name = m_name->text().trimmed();
    const QString statement = m_editor->text().trimmed();
    if (name.isEmpty()) {
        showToastFail(i18n(QStringLiteral("输入不能为空")),
                      i18n(QStringLiteral("命令名称不能为空")));
        return;
    }
    if (statement.isEmpty()) {
        showToastFail(i18n(QStringLiteral("输入不能为空")), i18n(QStringLiteral("命令不能为空")));
        return;
    }
    if (!m_storage)
        return;
    CommandPtr command = m_storage->commands().value(m_selectedIndex);
    if (m_selectedIndex == -1 || !command) {
        command = Command::create(name, statement, 0, nowMs(), false);
    } else {
        // An existing command is changed through the pointer taken from the list, and its version
        // goes up by one, so 3 becomes 4.
        command->name = name;
        command->statement = statement;
        command->timestamp = nowMs();
        command->version += 1;
    }
    if (!m_storage->storageCommand(command))
        qCWarning(lcUi) << "saving a command did not reach the store";
    showToastSuccess(i18n(QStringLiteral("保存成功")), i18n(QStringLiteral("命令")) +
                                                           QStringLiteral(":") + name +
                                                           i18n(QStringLiteral("已被保存")));
    // A new command moves the selection from -1 to its place in the list, which reloads the fields
    // and shows the delete button. For an edited command whose index is unchanged this does
    // nothing.
    setSelectedIndex(int(m_storage->commands().indexOf(command)));
}

void CodesPage::deleteSelected()
{
    if (!m_storage || m_storage->commands().size() <= 1) {
        showToastFail(i18n(QStringLiteral("删除失败")), QStringLiteral("至少保留一个命令"));
        return;
    }
    const QString name = m_name->text();
    const QString message = i18n(QStringLiteral("确定要删除该命令吗")) + QStringLiteral(" [") +
                            name + i18n(QStringLiteral("] ？\n")) +
                            i18n(QStringLiteral("该操作无法恢复")) + QStringLiteral("！");
    // The command asked about, not whatever is selected when the answer comes.
    const CommandPtr asked = m_storage->commands().value(m_selectedIndex);
    // The answer arrives in a callback, by which time the page may be gone; the QPointer then
    // reads as null.
    QPointer<CodesPage> self(this);
    MessageBox::confirm(this, i18n(QStringLiteral("删除命令")), message,
                        i18n(QStringLiteral("不删除")), i18n(QStringLiteral("确定")),
                        [self, asked, name](MessageBox::Answer answer) {
                            if (!self || answer != MessageBox::Ok || !asked || !self->m_storage)
                                return;
                            // The list may have changed while the question was open, so the
                            // command must still be in it.
                            if (!self->m_storage->commands().contains(asked))
                                return;
                            // Set before removeCommand(), so that the store is handed the command
                            // with both values in place.
                            asked->timestamp = nowMs();
                            asked->isSyn = true;
                            self->m_storage->removeCommand(asked);
                            showToastSuccess(i18n(QStringLiteral("删除成功")),
                                             i18n(QStringLiteral("命令")) + QStringLiteral(":") +
                                                 name + i18n(QStringLiteral("已被删除")));
                            // The command that followed takes the place; after
                            // the last one, the new last.
                            const int count = int(self->m_storage->commands().size());
                            // Deleting index 2 of three leaves a count of 2, so the selection
                            // moves to 1. Deleting index 0 keeps the index at 0, where
                            // setSelectedIndex() would see no change and return; that is why
                            // showSelection() is called directly below.
                            if (self->m_selectedIndex >= count) {
                                self->setSelectedIndex(count - 1);
                                return;
                            }
                            self->showSelection();
                        });
}

void CodesPage::askAi()
{
    // The editor keeps "\n" line breaks; a CR inside the statement would reach
    // the terminal as one more Enter.
    m_editor->append(QStringLiteral("\n"));
    // Emitted after the line break is in, so the pieces of the answer start on a line of their
    // own.
    emit aiRequested(m_ai->text().trimmed());
}

void CodesPage::streamAiAnswer(const QString &prompt)
{
    QPointer<CodesPage> self(this);
    auto started = std::make_shared<bool>(false);
    auto piece = [self, started](const QString &text) {
        *started = true;
        if (self)
            self->appendAiPiece(text);
    };
    auto ended = [] { qCInfo(lcUi).noquote() << "POST JSON请求完成"; };
    // The reason goes into the editor as a shell comment: it is where the
    // answer was expected, and a comment runs as nothing if saved and sent.
    auto failed = [self, started](const QString &why) {
        qCInfo(lcUi).noquote() << "POST JSON错误:" << why;
        if (self)
            self->m_editor->append(QStringLiteral("# ") + AiExchange::failureReason(why, *started) +
                                   QStringLiteral("\n"));
    };
    startOwned(this, AiExchange::ask(AiExchange::Kind::Command, prompt, ended, failed, piece, this),
               QStringLiteral("AI command"));
}

// The prompt stays readable until the first piece arrives. Appending fires textChanged, so the
// chips follow the answer as it grows.
void CodesPage::appendAiPiece(const QString &piece)
{
    m_ai->clear();
    m_editor->append(piece);
}
