#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace rlottie {
class Animation;
}

// Plays one of the application's vector animations (a Lottie JSON file in the
// resources, e.g. "static/img/not_host.json") in a loop. It pauses while
// hidden and goes on from the same frame when shown again.
class LottieView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)
public:
    explicit LottieView(const QString &source, QWidget *parent = nullptr);
    ~LottieView() override;

    QString source() const { return m_source; }
    bool isLoaded() const { return m_animation != nullptr; }
    int totalFrames() const { return m_totalFrames; }
    double frameRate() const { return m_frameRate; }
    int currentFrame() const { return m_frame; }
    bool isPlaying() const { return m_timer.isActive(); }

    // The frame as drawn at the given size (for checks and previews).
    QImage renderFrame(int frame, const QSize &size) const;

    QSize sizeHint() const override;

signals:
    void frameChanged(int frame);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void advance();

    QString m_source;
    std::unique_ptr<rlottie::Animation> m_animation;
    QSize m_naturalSize;
    int m_totalFrames = 0;
    double m_frameRate = 30;
    int m_frame = 0;
    QTimer m_timer;
};
