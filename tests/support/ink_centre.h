#pragma once

#include <QImage>
#include <QRect>
#include <cstdlib>

// Where text was drawn inside a box of an image: the horizontal centre of
// the pixels clearly unlike the background, weighted by how unlike they are;
// -1 when the box holds none. Two renderings of the same glyph in the same
// cell agree to within a pixel, whatever the font's antialiasing.
inline qreal inkCentre(const QImage &image, const QRect &box, QRgb background, int threshold = 60)
{
    qreal sum = 0, weight = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int d = std::abs(qRed(p) - qRed(background)) +
                          std::abs(qGreen(p) - qGreen(background)) +
                          std::abs(qBlue(p) - qBlue(background));
            if (d > threshold) {
                sum += x * d;
                weight += d;
            }
        }
    }
    return weight > 0 ? sum / weight : -1;
}
