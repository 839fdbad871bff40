/*
 * Loads an animation once in the constructor, then steps through its frames with a timer and
 * paints the current one centred in the widget. The timer is started by the show event and stopped
 * by the hide event; each tick moves m_frame and requests a repaint, which renders that frame
 * through renderFrame. If loading fails, m_animation stays null and the widget paints nothing.
 */
#include "ui/common/lottie_view.h"

#include "core/logging.h"

#include <QFile>
#include <QPainter>
#include <rlottie.h>

LottieView::LottieView(const QString &source, QWidget *parent)
    : QWidget(parent)
    , m_source(source)
{
    QFile file(QStringLiteral(":/") + source);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray json = file.readAll();
        // The key names the cache entry; the path is unique per animation.
        m_animation = rlottie::Animation::loadFromData(std::string(json.constData(), json.size()),
                                                       source.toStdString(), std::string());
    }
    if (m_animation) {
        size_t width = 0;
        size_t height = 0;
        m_animation->size(width, height);
        m_naturalSize = QSize(int(width), int(height));
        m_totalFrames = int(m_animation->totalFrame());
        m_frameRate = m_animation->frameRate() > 0 ? m_animation->frameRate() : 30;
    } else {
        qCWarning(lcUi) << "animation cannot be loaded:" << source;
    }
    setAttribute(Qt::WA_TranslucentBackground);
    // At 30 frames per second this is qRound(33.3) = 33 ms. The lower bound of 1 matters for rates
    // above 2000, which would round to a 0 ms timer that fires on every pass of the event loop.
    m_timer.setInterval(qMax(1, qRound(1000.0 / m_frameRate)));
    connect(&m_timer, &QTimer::timeout, this, &LottieView::advance);
}

// Defined here because the unique_ptr needs the complete rlottie::Animation to delete it, and the
// header only forward-declares that type.
LottieView::~LottieView() = default;

QSize LottieView::sizeHint() const
{
    return m_naturalSize.isValid() ? m_naturalSize : QSize(200, 150);
}

QImage LottieView::renderFrame(int frame, const QSize &size) const
{
    if (!m_animation || size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The surface writes straight into the image's pixels, so image must outlive the render call
    // and the stride is given in bytes.
    rlottie::Surface surface(reinterpret_cast<uint32_t *>(image.bits()), size_t(size.width()),
                             size_t(size.height()), size_t(image.bytesPerLine()));
    // Clamped to the valid range: with 60 frames, 75 renders frame 59 and -1 renders frame 0.
    m_animation->renderSync(size_t(qBound(0, frame, qMax(0, m_totalFrames - 1))), surface);
    return image;
}

void LottieView::advance()
{
    if (m_totalFrames <= 0)
        return;
    m_frame = (m_frame + 1) % m_totalFrames;
    emit frameChanged(m_frame);
    update();
}

void LottieView::paintEvent(QPaintEvent *)
{
    if (!m_animation)
        return;
    const qreal ratio = devicePixelRatioF();
    // A 200x100 animation in a 300x300 widget becomes 300x150 and is drawn from y = 75.
    const QSize target = m_naturalSize.scaled(size(), Qt::KeepAspectRatio);
    QImage image = renderFrame(m_frame, target * ratio);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    const QPoint origin((width() - target.width()) / 2, (height() - target.height()) / 2);
    painter.drawImage(origin, image);
}

void LottieView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_animation && m_totalFrames > 1)
        m_timer.start();
}

void LottieView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
