/*
 * Shows one path in two stacked forms, a label and a line edit; the stack's current widget is the
 * only record of whether editing is on. A left-button release on the label reaches eventFilter(),
 * which switches to the field, and Enter switches back and emits pathEntered. The directory and
 * the field's text are separate values: neither setter touches the other, so the owner has to fill
 * the field itself.
 */
#include "ui/files/path_bar.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStackedLayout>

PathBar::PathBar(QWidget *parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
    , m_label(new QLabel(QStringLiteral("/"), this))
    , m_edit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("pathBar"));
    m_label->setObjectName(QStringLiteral("pathLabel"));
    m_edit->setObjectName(QStringLiteral("pathEdit"));
    m_label->setStyleSheet(QStringLiteral("color:rgba(255,255,255,140);"));
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setCursor(Qt::IBeamCursor);
    // An explicit minimum replaces the one QLabel derives from its text, so a long path can be cut
    // short instead of holding the window wide.
    m_label->setMinimumWidth(20);
    m_label->installEventFilter(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_label);
    m_stack->addWidget(m_edit);
    connect(m_edit, &QLineEdit::returnPressed, this, &PathBar::finishEditing);
}

void PathBar::setDirectory(const QString &path)
{
    m_directory = path;
    m_label->setToolTip(path);
    elide();
}

QString PathBar::directory() const
{
    return m_directory;
}

void PathBar::elide()
{
    // Works from m_directory, not from the label's present text, so widening the bar brings the
    // hidden start back.
    m_label->setText(
        m_label->fontMetrics().elidedText(m_directory, Qt::ElideLeft, qMax(0, m_label->width())));
}

void PathBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void PathBar::setText(const QString &text)
{
    m_edit->setText(text);
}

QString PathBar::text() const
{
    return m_edit->text();
}

bool PathBar::isEditing() const
{
    return m_stack->currentWidget() == m_edit;
}

void PathBar::startEditing()
{
    m_stack->setCurrentWidget(m_edit);
    m_edit->setCursorPosition(int(m_edit->text().size()));
    m_edit->setFocus(Qt::MouseFocusReason);
}

void PathBar::finishEditing()
{
    // The label is back before the signal goes out, so a handler already sees isEditing() as
    // false.
    m_stack->setCurrentWidget(m_label);
    emit pathEntered(m_edit->text());
}

bool PathBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        startEditing();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
