/*
 * Lets the user fill in a command's placeholders, check the result and send it. The constructor
 * extracts the placeholders and builds one field for each, and a change in a field makes
 * updatePreview fill the statement again into the editor. Sending takes the editor's text rather
 * than the fields, so edits made there by hand count. The text goes to the callback given at
 * construction, and then the window closes.
 */
#include "ui/codes/command_window.h"

#include "core/app_globals.h"
#include "core/translator.h"
#include "ui/codes/command_editor.h"
#include "ui/common/fill_button.h"
#include "ui/overlay/overlays.h"

#include <QLabel>
#include <QLineEdit>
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

} // namespace

CommandWindow::CommandWindow(const QString &statement, SendCurrent sendCurrent, SendAll sendAll,
                             QWidget *parent)
    : QWidget(parent)
    , m_statement(statement)
    , m_params(extractSpecialParams(statement))
    , m_sendCurrent(std::move(sendCurrent))
    , m_sendAll(std::move(sendAll))
{
    setObjectName(QStringLiteral("commandWindow"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    const QColor backdrop = AppGlobals::instance().sidebarColor();
    // The selector names this widget alone, so the children do not inherit the background.
    setStyleSheet(QStringLiteral("#commandWindow{background:%1;}").arg(backdrop.name()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("命令发送窗口"), this);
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
    // Fields are appended in the order of m_params, and updatePreview pairs values with
    // placeholders by position, so the two lists must stay parallel.
    for (const SpecialParam &param : std::as_const(m_params)) {
        QLineEdit *field = paramField(param.paramName, list);
        connect(field, &QLineEdit::textChanged, this, &CommandWindow::updatePreview);
        fields->addWidget(field);
        m_fields.append(field);
    }
    // Takes up the spare height, so a few fields stay together at the top instead of spreading
    // out.
    fields->addStretch(1);
    scroll->setWidget(list);
    // The only stretching item in the column: the list of fields gets the height that title,
    // editor and buttons leave, and scrolls when that is too little.
    column->addWidget(scroll, 1);

    m_editor = new CommandEditor(maxEditorLines, 14, this);
    m_editor->setBackdrop(backdrop);
    // Shows the statement with its placeholders until a field changes for the first time.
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
}

CommandWindow *CommandWindow::open(QWidget *context, const QString &statement,
                                   SendCurrent sendCurrent, SendAll sendAll)
{
    auto *window = new CommandWindow(statement, std::move(sendCurrent), std::move(sendAll));
    // The height comes before the width in this call.
    showOverlay(context, window, boxHeight, false, boxWidth);
    // Focus is set once the overlay is shown, so typing can start in the first field. A statement
    // without placeholders has no field, and the focus is left alone.
    if (!window->m_fields.isEmpty())
        window->m_fields.first()->setFocus(Qt::OtherFocusReason);
    return window;
}

void CommandWindow::updatePreview()
{
    // Filling starts from m_statement each time, since the text in the editor has lost its
    // placeholders after the first fill. Typing "a" and then "b" fills in "a", then "ab". Changes
    // made by hand in the editor last until the next change in a field.
    QStringList values;
    for (QLineEdit *field : std::as_const(m_fields))
        values.append(field->text());
    m_editor->setText(fillSpecialParams(m_statement, m_params, values));
}

// The window closes its own overlay: another one opened above it meanwhile
// (a toast's dialog, a second window) must stay.
void CommandWindow::sendToCurrent()
{
    // The text is read before the callback runs, so it is what the editor held at the click.
    const QString text = m_editor->text();
    // Calling an empty std::function throws, so a missing callback is skipped; the window closes
    // all the same.
    if (m_sendCurrent)
        m_sendCurrent(text);
    closeOwnOverlay(this);
}

void CommandWindow::sendToAll()
{
    const QString text = m_editor->text();
    if (m_sendAll)
        m_sendAll(text);
    closeOwnOverlay(this);
}
