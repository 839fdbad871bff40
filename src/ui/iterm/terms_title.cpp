/*
 * Builds one tab title with a close mark and reports pointer activity through signals that carry
 * the title text. It never changes its own look on hover: the green and grey styles wait for a
 * call to setCurrent, so whoever receives the signals decides which tab is current.
 */
#include "ui/iterm/terms_title.h"

#include "ui/common/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TermsTitle::TermsTitle(const QString &title, int index, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_index(index)
    , m_label(new QLabel(title, this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("termsTitle"));
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(4);
    m_close->setObjectName(QStringLiteral("closeMark"));
    m_close->setIcon(SvgIcon::icon(QStringLiteral("close"), 12, QColor(0xFF9E9E9E)));
    m_close->setIconSize(QSize(12, 12));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    // Keeps a click on the close mark from taking the keyboard focus.
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeRequested(m_title); });
    row->addWidget(m_label);
    row->addWidget(m_close);
    // A new tab starts grey until setCurrent(true) is called on it.
    setCurrent(false);
}

void TermsTitle::setCurrent(bool current)
{
    m_label->setStyleSheet(current ? QStringLiteral("color:#4CAF50;font-weight:600;")
                                   : QStringLiteral("color:#9E9E9E;"));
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
    emit hovered(m_title);
}

// Going straight from tab A to tab B emits A and then B, so B is reported last.
void TermsTitle::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit hovered(m_title);
}
