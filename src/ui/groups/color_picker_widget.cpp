/*
 * Offers a fixed list of colours as a row of circles in a horizontally scrolling area. A click
 * runs choose(), which stores the colour, sets the checked states and then calls the owner's
 * callback. The initial colour is marked but not reported, and one outside the list leaves all
 * circles unchecked.
 */
#include "ui/groups/color_picker_widget.h"

#include "ui/groups/color_circle_button.h"

#include <QHBoxLayout>
#include <QScrollBar>

namespace {
constexpr int circleMargin = 4;
}

const QList<quint32> &ColorPickerWidget::colors()
{
    static const QList<quint32> list{0xFF2196F3, 0xFFF44336, 0xFF4CAF50, 0xFFFFEB3B, 0xFFFF9800};
    return list;
}

ColorPickerWidget::ColorPickerWidget(quint32 initialColor,
                                     std::function<void(quint32)> onColorChanged, QWidget *parent)
    : QScrollArea(parent)
    , m_onColorChanged(std::move(onColorChanged))
    , m_selectedColor(initialColor)
{
    setObjectName(QStringLiteral("colorPicker"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                 " { background: transparent; }"));

    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < colors().size(); ++i) {
        auto *circle = new ColorCircleButton(colors().at(i), row);
        circle->setObjectName(QStringLiteral("colorCircle%1").arg(i));
        circle->setChecked(colors().at(i) == m_selectedColor);
        layout->addWidget(circle);
        m_circles.append(circle);
        connect(circle, &ColorCircleButton::clicked, this, [this, circle] { choose(circle); });
    }
    for (ColorCircleButton *circle : std::as_const(m_circles))
        layout->setAlignment(circle, Qt::AlignCenter);
    // The margin around each circle, as spacing between them and at the ends.
    layout->setSpacing(2 * circleMargin);
    // Five circles of 44 with gaps of 8 and ends of 4 make the row 220 + 32 + 8 = 260 wide and 44
    // + 8 = 52 high.
    layout->setContentsMargins(circleMargin, circleMargin, circleMargin, circleMargin);
    // The scroll area does not resize the row, so it must take its own size here, before its
    // height is read for the minimum below.
    row->adjustSize();
    setWidget(row);
    setWidgetResizable(false);
    // Room for the row and for a scroll bar under it when it does not fit.
    setMinimumHeight(row->height() + horizontalScrollBar()->sizeHint().height());
}

ColorCircleButton *ColorPickerWidget::circle(int index) const
{
    // An index outside the list gives null instead of an assertion.
    return m_circles.value(index);
}

void ColorPickerWidget::choose(ColorCircleButton *circle)
{
    m_selectedColor = circle->color();
    // The click has already toggled the circle, so clicking the selected one would have unchecked
    // it; setting all of them checks it again. setChecked() does not emit clicked, so this does
    // not call itself.
    for (ColorCircleButton *other : std::as_const(m_circles))
        other->setChecked(other == circle);
    // An empty std::function throws when called, so a picker without a callback skips this. The
    // new state is complete by now for a callback that reads it.
    if (m_onColorChanged)
        m_onColorChanged(m_selectedColor);
}
