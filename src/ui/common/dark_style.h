#pragma once

#include <QProxyStyle>

// Fusion on the dark palette, with the frames of check boxes and radio
// buttons drawn light: Fusion derives them from the window colour, which
// leaves an unchecked box invisible on the dark panels and dialogs.
class DarkStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit DarkStyle(QStyle *base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

    // The frame's colour, for tests that look for it.
    static QColor indicatorFrame(bool enabled);
};
