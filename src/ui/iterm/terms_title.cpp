/*
 * Draws one tab and turns pointer and key input on it into signals; selecting, closing, moving and
 * renaming are left to whoever is connected. Each signal names the tab by m_title, which stays as
 * the constructor got it, so a rename request changes neither the title nor the label here. A
 * press, the moves after it and the release share m_pressed, m_dragging and m_pressAt.
 * startRename() and finishRename() share m_editor, which is non-null just while a rename runs.
 */
#include "ui/iterm/terms_title.h"

#include "ui/common/svg_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

TermsTitle::TermsTitle(const QString &title, int index, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_index(index)
    , m_dot(new QLabel(QStringLiteral("●"), this))
    , m_label(new QLabel(title, this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("termsTitle"));
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(4);
    m_dot->setObjectName(QStringLiteral("activityMark"));
    m_dot->setStyleSheet(QStringLiteral("color:#FFA726;font-size:9px;"));
    m_dot->hide();
    m_label->setObjectName(QStringLiteral("tabTitleLabel"));
    m_close->setObjectName(QStringLiteral("closeMark"));
    m_close->setIcon(SvgIcon::icon(QStringLiteral("close"), 12, QColor(0xFF9E9E9E)));
    m_close->setIconSize(QSize(12, 12));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    // Otherwise a click on the mark would take the keyboard focus from the widget that has it.
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeRequested(m_title); });
    row->addWidget(m_dot);
    row->addWidget(m_label);
    row->addWidget(m_close);
    setCurrent(false);
}

void TermsTitle::setCurrent(bool current)
{
    m_label->setStyleSheet(current ? QStringLiteral("color:#4CAF50;font-weight:600;")
                                   : QStringLiteral("color:#9E9E9E;"));
}

void TermsTitle::setActivity(bool active)
{
    m_activity = active;
    m_dot->setVisible(active);
}

void TermsTitle::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    emit hovered(m_title);
}

void TermsTitle::mousePressEvent(QMouseEvent *event)
{
    // Selection follows the pointer; a click where no hover came first (a
    // touch screen, a pointer that never moved) selects as well.
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_dragging = false;
        m_pressAt = event->globalPosition().toPoint();
    }
    // The middle button is left out, so a press that is about to close the tab does not ask to
    // select it.
    if (event->button() != Qt::MiddleButton)
        emit hovered(m_title);
}

void TermsTitle::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    // A shaky click must not become a drag: with a start distance of 10, moving 6 across and 3
    // down (9) is ignored, while 6 and 4 starts one.
    if (m_pressed && !m_dragging &&
        (event->globalPosition().toPoint() - m_pressAt).manhattanLength() >=
            QApplication::startDragDistance()) {
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
}

void TermsTitle::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // Closing waits for a release inside the tab, so sliding off before letting go cancels it.
    if (event->button() == Qt::MiddleButton && rect().contains(event->position().toPoint())) {
        emit closeRequested(m_title);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Copied before the reset, so that the flags and the cursor are back at rest by the time a
    // slot of dropped() runs.
    const bool dragged = m_dragging;
    m_pressed = false;
    m_dragging = false;
    unsetCursor();
    if (dragged)
        emit dropped(m_title, event->globalPosition().toPoint());
}

void TermsTitle::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton &&
        !m_close->geometry().contains(event->position().toPoint()))
        startRename();
    else
        QWidget::mouseDoubleClickEvent(event);
}

void TermsTitle::startRename()
{
    if (m_editor)
        return;
    m_editor = new QLineEdit(m_title, this);
    m_editor->setObjectName(QStringLiteral("tabRenameEditor"));
    m_editor->setStyleSheet(
        QStringLiteral("QLineEdit { background:#1d2126; color:#e6e6e6; border:1px solid #3d7bd9;"
                       " border-radius:3px; padding:0 2px; }"));
    // A label 100 wide gives an editor of at least 120, a label 40 wide one of 80.
    m_editor->setMinimumWidth(std::max(80, m_label->width() + 20));
    m_editor->installEventFilter(this);
    auto *row = static_cast<QHBoxLayout *>(layout());
    // The editor takes the label's place in the row. The cast holds because the constructor
    // installs a QHBoxLayout.
    row->insertWidget(row->indexOf(m_label), m_editor);
    m_label->hide();
    m_editor->selectAll();
    m_editor->setFocus(Qt::MouseFocusReason);
    connect(m_editor, &QLineEdit::returnPressed, this, [this] { finishRename(true); });
}

bool TermsTitle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            finishRename(false);
            return true;
        }
        // Clicking elsewhere keeps what was typed, as in a file manager.
        if (event->type() == QEvent::FocusOut) {
            // Queued, so the editor is not taken down inside its own focus event. If Enter or
            // Escape ended the rename meanwhile, finishRename() finds no editor and returns.
            QMetaObject::invokeMethod(
                this, [this] { finishRename(true); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TermsTitle::finishRename(bool accept)
{
    if (!m_editor)
        return;
    const QString wanted = m_editor->text().trimmed();
    // The filter goes first: an editor that loses the focus while being removed would otherwise
    // queue a second finish, and after Escape that one would accept the text.
    m_editor->removeEventFilter(this);
    m_editor->deleteLater();
    m_editor = nullptr;
    m_label->show();
    if (accept && !wanted.isEmpty() && wanted != m_title)
        emit renameRequested(m_title, wanted);
}

void TermsTitle::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit hovered(m_title);
}
