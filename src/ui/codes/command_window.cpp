#include "ui/codes/command_window.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/shell_quote.h"
#include "core/translator.h"
#include "ui/codes/command_editor.h"
#include "ui/common/fill_button.h"
#include "ui/dialogs/message_box.h"
#include "ui/overlay/overlays.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor sendGreen(0xFF2E7D32);

QLineEdit *paramField(const QString &hint, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("paramField"));
    field->setFixedHeight(35);
    field->setPlaceholderText(hint);
    QFont f = field->font();
    f.setPointSizeF(14);
    field->setFont(f);
    QPalette p = field->palette();
    p.setColor(QPalette::PlaceholderText, QColor(0xFF919191));
    p.setColor(QPalette::Text, Qt::white);
    field->setPalette(p);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:rgba(0,0,0,0.35);border:none;"
                                        "border-radius:6px;padding:0 8px;color:white;}"));
    return field;
}

bool holdsLineBreak(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
}

QJsonArray quotedSnippets()
{
    auto *storage = findController<HostStorage>();
    return storage ? storage->configs().value(CommandWindow::quoteSettingKey).toArray()
                   : QJsonArray();
}

} // namespace

CommandWindow::CommandWindow(const QString &statement, SendCurrent sendCurrent, SendAll sendAll,
                             QWidget *parent, const QString &snippetId)
    : QWidget(parent)
    , m_statement(statement)
    , m_snippetId(snippetId)
    , m_params(extractSpecialParams(statement))
    , m_names(specialParamNames(m_params))
    , m_sendCurrent(std::move(sendCurrent))
    , m_sendAll(std::move(sendAll))
{
    setObjectName(QStringLiteral("commandWindow"));
    setAttribute(Qt::WA_StyledBackground);
    const QColor backdrop = AppGlobals::instance().sidebarColor();
    setStyleSheet(QStringLiteral("#commandWindow{background:%1;}").arg(backdrop.name()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);

    auto *title = new QLabel(i18n(QStringLiteral("命令发送窗口")), this);
    title->setObjectName(QStringLiteral("commandWindowTitle"));
    QFont tf = title->font();
    tf.setPointSizeF(16);
    title->setFont(tf);
    title->setStyleSheet(QStringLiteral("color:white;"));
    column->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("paramList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("paramListContent"));
    list->setStyleSheet(QStringLiteral("#paramListContent{background:transparent;}"));
    auto *fields = new QVBoxLayout(list);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    for (const QString &name : std::as_const(m_names)) {
        QLineEdit *field = paramField(name, list);
        connect(field, &QLineEdit::textChanged, this, [this] {
            m_filled = true;
            updatePreview();
        });
        fields->addWidget(field);
        m_fields.append(field);
    }
    fields->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    m_quote = new QCheckBox(i18n(QStringLiteral("参数值按Shell加引号")), this);
    m_quote->setObjectName(QStringLiteral("quoteValuesBox"));
    // The style's own indicator is dark on the dark panel.
    m_quote->setStyleSheet(
        QStringLiteral("QCheckBox{color:#E0E0E0;spacing:8px;}"
                       "QCheckBox::indicator{width:14px;height:14px;border:1px solid #9E9E9E;"
                       "border-radius:3px;background:transparent;}"
                       "QCheckBox::indicator:checked{background:#2E7D32;border-color:#66BB6A;}"));
    m_quote->setVisible(!m_names.isEmpty());
    m_quote->setChecked(!m_snippetId.isEmpty() && quotedSnippets().contains(m_snippetId));
    connect(m_quote, &QCheckBox::toggled, this, [this](bool quote) {
        rememberQuoting(quote);
        if (m_filled)
            updatePreview();
    });
    column->addWidget(m_quote);

    m_editor = new CommandEditor(maxEditorLines, 14, this);
    m_editor->setBackdrop(backdrop);
    m_editor->setText(m_statement);
    auto *editorRow = new QHBoxLayout;
    editorRow->setContentsMargins(0, 0, 30, 0);
    editorRow->addWidget(m_editor);
    column->addLayout(editorRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_current = new FillButton(i18n(QStringLiteral("发送到当前窗口")), sendGreen, this);
    m_current->setObjectName(QStringLiteral("sendCurrentButton"));
    m_all = new FillButton(i18n(QStringLiteral("发送到所有窗口")), sendGreen, this);
    m_all->setObjectName(QStringLiteral("sendAllButton"));
    for (FillButton *b : {m_current, m_all}) {
        QFont bf = b->font();
        bf.setPointSizeF(13);
        b->setFont(bf);
        buttons->addWidget(b, 1);
    }
    connect(m_current, &QPushButton::clicked, this, &CommandWindow::sendToCurrent);
    connect(m_all, &QPushButton::clicked, this, &CommandWindow::sendToAll);
    column->addLayout(buttons);

    // Escape reaches whichever child has the focus first, and the editor
    // takes it for itself; watching the application's key presses sees it
    // before either.
    qApp->installEventFilter(this);
}

CommandWindow *CommandWindow::open(QWidget *context, const QString &statement,
                                   SendCurrent sendCurrent, SendAll sendAll,
                                   const QString &snippetId)
{
    auto *window = new CommandWindow(statement, std::move(sendCurrent), std::move(sendAll), nullptr,
                                     snippetId);
    showOverlay(context, window, boxHeight, false, boxWidth);
    if (!window->m_fields.isEmpty())
        window->m_fields.first()->setFocus(Qt::OtherFocusReason);
    return window;
}

bool CommandWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        // A question asked over the window is a window of its own: its
        // Escape answers it and leaves this one open.
        if ((target == this || isAncestorOf(target)) && closeOwnOverlay(this))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString CommandWindow::preview() const
{
    if (!m_filled)
        return m_statement;
    const bool quote = m_quote->isChecked();
    QHash<QString, QString> values;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const QString value = m_fields.at(i)->text();
        values.insert(m_names.at(i), quote ? shellQuote(value) : value);
    }
    return fillNamedParams(m_statement, m_params, values);
}

void CommandWindow::updatePreview()
{
    m_editor->setText(preview());
}

void CommandWindow::rememberQuoting(bool quote)
{
    auto *storage = findController<HostStorage>();
    if (m_snippetId.isEmpty() || !storage)
        return;
    QJsonArray ids = quotedSnippets();
    for (qsizetype i = ids.size() - 1; i >= 0; --i)
        if (ids.at(i).toString() == m_snippetId)
            ids.removeAt(i);
    if (quote)
        ids.append(m_snippetId);
    storage->setConfig(quoteSettingKey, ids);
    storage->storeConfig();
}

QString CommandWindow::sendWarning() const
{
    QStringList lines;
    // While the editor shows what the fields make, an empty field is a
    // parameter left out (sent as the bare placeholder before any field was
    // touched, as nothing after). Once the text was changed by hand, only
    // the placeholders still in it count.
    QStringList unfilled;
    if (m_editor->text() == preview()) {
        for (qsizetype i = 0; i < m_names.size(); ++i)
            if (m_fields.at(i)->text().isEmpty())
                unfilled << m_names.at(i);
    } else {
        unfilled = specialParamNames(extractSpecialParams(m_editor->text()));
    }
    if (!unfilled.isEmpty()) {
        for (QString &name : unfilled)
            name = QStringLiteral("{[$") + name + QStringLiteral("]}");
        lines << i18n(QStringLiteral("以下参数尚未填写：")) + unfilled.join(QStringLiteral(" "));
    }
    if (!m_quote->isChecked()) {
        QStringList broken;
        for (qsizetype i = 0; i < m_names.size(); ++i)
            if (holdsLineBreak(m_fields.at(i)->text()))
                broken << m_names.at(i);
        if (!broken.isEmpty())
            lines << i18n(QStringLiteral(
                         "以下参数的值含有换行，换行后的内容会作为另一条命令执行：")) +
                         broken.join(QStringLiteral(", "));
    }
    return lines.join(QStringLiteral("\n"));
}

// The window closes its own overlay: another one opened above it meanwhile
// (a toast's dialog, a second window) must stay.
void CommandWindow::sendToCurrent()
{
    send(false);
}

void CommandWindow::sendToAll()
{
    send(true);
}

void CommandWindow::send(bool toAll)
{
    const QString text = m_editor->text();
    const QString warning = sendWarning();
    if (warning.isEmpty()) {
        deliver(toAll, text);
        return;
    }
    QPointer<CommandWindow> self(this);
    MessageBox::confirm(this, i18n(QStringLiteral("发送前请确认")), warning,
                        i18n(QStringLiteral("返回修改")), i18n(QStringLiteral("仍然发送")),
                        [self, toAll, text](MessageBox::Answer answer) {
                            if (self && answer == MessageBox::Ok)
                                self->deliver(toAll, text);
                        });
}

void CommandWindow::deliver(bool toAll, const QString &text)
{
    if (toAll) {
        if (m_sendAll)
            m_sendAll(text);
    } else if (m_sendCurrent) {
        m_sendCurrent(text);
    }
    closeOwnOverlay(this);
}
