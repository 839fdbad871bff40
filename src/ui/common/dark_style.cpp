#include "ui/common/dark_style.h"

#include <QPainter>
#include <QStyleOption>

DarkStyle::DarkStyle(QStyle *base)
    : QProxyStyle(base)
{}

QColor DarkStyle::indicatorFrame(bool enabled)
{
    return enabled ? QColor(0x9e, 0xa6, 0xb0) : QColor(0x5a, 0x60, 0x68);
}

void DarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                              QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(indicatorFrame(option->state & State_Enabled), 1));
    const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(frame);
    else
        painter->drawRoundedRect(frame, 2, 2);
    painter->restore();
}
