/*
 * Rasterises SVG resources at device resolution, either in their own colours or filled with a
 * single one. original renders anew on each call; pixmap tints that result and keeps it in the
 * process-wide QPixmapCache, and icon wraps pixmap. An unknown name yields a fully transparent
 * pixmap, not a null one, so exists is the way to tell.
 */
#include "ui/common/svg_icon.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace {

QString pathOf(const QString &name)
{
    return QStringLiteral(":/static/icons/%1.svg").arg(name);
}

} // namespace

bool SvgIcon::exists(const QString &name)
{
    return QFile::exists(pathOf(name));
}

QPixmap SvgIcon::original(const QString &name, int size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(pathOf(name));
    // Size 16 at ratio 2.0 gives a 32x32 pixmap.
    const int device = qRound(size * devicePixelRatio);
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, device, device));
    }
    // Set only after painting: the drawing above counts in device pixels, and a ratio set earlier
    // would scale it again.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap SvgIcon::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    // Table rows draw the same few icons on every frame: render each
    // name/size/colour once.
    const QString key = QStringLiteral("kestrun-svg:%1:%2:%3:%4")
                            .arg(name)
                            .arg(size)
                            .arg(color.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = original(name, size, devicePixelRatio);
    {
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha already in the pixmap and replaces the colour, so only the
        // drawn shape is tinted.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, pixmap.width(), pixmap.height()), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon SvgIcon::icon(const QString &name, int size, const QColor &color)
{
    return QIcon(pixmap(name, size, color));
}
