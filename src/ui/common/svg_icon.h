#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The application's own icons (":/static/icons/<name>.svg"), drawn in one
// colour at the size asked for, sharp on high-density screens.
class SvgIcon
{
public:
    static QPixmap pixmap(const QString &name, int size, const QColor &color = Qt::white,
                          qreal devicePixelRatio = 2.0);
    // The SVG's own colours, no tint.
    static QPixmap original(const QString &name, int size, qreal devicePixelRatio = 2.0);
    static QIcon icon(const QString &name, int size, const QColor &color = Qt::white);
    static bool exists(const QString &name);
};
