/*
 * Draws a frame and a translated banner over a terminal as its child widget. An event filter on
 * the terminal keeps both the same size, and a change of language repaints the banner, whose text
 * is looked up at each paint.
 */
#include "ui/iterm/broadcast_frame.h"

#include "core/translator.h"

#include <QEvent>
#include <QPainter>

BroadcastFrame::BroadcastFrame(QWidget *terminal)
    : QWidget(terminal)
{
    setObjectName(QStringLiteral("broadcastFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(terminal->rect());
    terminal->installEventFilter(this);
    connect(&Translator::instance(), &Translator::localeChanged, this,
            qOverload<>(&QWidget::update));
}

bool BroadcastFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void BroadcastFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor tint = QColor::fromRgba(colour);
    constexpr int line = 3;
    p.setPen(QPen(tint, line));
    p.setBrush(Qt::NoBrush);
    // The 3 pixel pen is centred on the rectangle's edge. At width 100 the edges lie at 1 and 98,
    // so the strokes cover 0 to 2 and 97 to 99, and none is clipped.
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    const QString text = i18n(QStringLiteral("广播输入"));
    QFont font = p.font();
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    const QFontMetrics metrics(font);
    // A text 50 wide in a widget 400 wide gives a banner from 331 to 397, touching the frame's
    // inner edge.
    const QRect banner(width() - metrics.horizontalAdvance(text) - 16 - line, line,
                       metrics.horizontalAdvance(text) + 16, metrics.height() + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRect(banner);
    p.setPen(Qt::black);
    p.drawText(banner, Qt::AlignCenter, text);
}
