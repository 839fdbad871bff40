#pragma once

#include <QWidget>

class QToolButton;

// Minimise, maximise-or-restore and close at the right end of the title bar.
// Close asks first (see Kestrun::requestClose).
class WindowButtons : public QWidget
{
    Q_OBJECT
public:
    explicit WindowButtons(QWidget *parent = nullptr);

    QToolButton *minimizeButton() const { return m_minimize; }
    QToolButton *maximizeButton() const { return m_maximize; }
    QToolButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMaximizeIcon();

    QToolButton *m_minimize;
    QToolButton *m_maximize;
    QToolButton *m_close;
};
