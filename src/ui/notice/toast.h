#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;

// One short notice floating at the bottom of the window: it slides in, stays
// two seconds, slides out and deletes itself. A horizontal swipe dismisses it
// early.
class Toast : public QWidget
{
    Q_OBJECT
public:
    enum Kind
    {
        Success,
        Fail
    };

    static constexpr int slideMs = 1000;
    static constexpr int stayMs = 2000;
    static constexpr int stayWithActionMs = 6000;

    // host: the window the toast floats in. The message must already be cut.
    Toast(Kind kind, const QString &title, const QString &message, QWidget *host);

    Kind kind() const { return m_kind; }
    QString title() const;
    QString message() const;

    // A button at the right ("show in folder"): a click runs onClick and
    // dismisses the toast, which then stays longer so it can be reached.
    void setAction(const QString &text, std::function<void()> onClick);

    void start();
    // Slides out now (sideways when swiped) and deletes itself afterwards.
    void dismiss(int direction = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void slideIn();
    QPoint restingPosition() const;
    QPoint hiddenPosition() const;

    Kind m_kind;
    QLabel *m_title;
    QLabel *m_message;
    QHBoxLayout *m_layout;
    QPointer<QWidget> m_host;
    QPropertyAnimation *m_slide;
    QTimer m_stay;
    bool m_leaving = false;
    bool m_dragging = false;
    int m_pressX = 0;
    QPoint m_pressPos;
};
