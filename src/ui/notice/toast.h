#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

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

    // host: the window the toast floats in. The message must already be cut.
    Toast(Kind kind, const QString &title, const QString &message, QWidget *host);

    Kind kind() const { return m_kind; }
    QString title() const;
    QString message() const;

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
    QPointer<QWidget> m_host;
    QPropertyAnimation *m_slide;
    QTimer m_stay;
    bool m_leaving = false;
    bool m_dragging = false;
    int m_pressX = 0;
    QPoint m_pressPos;
};
