#pragma once

#include <QWidget>

// One clickable group of the monitor strip: icons and figures in a row under
// one tooltip. A press and release inside it is a click.
class MonitorStripItem : public QWidget
{
    Q_OBJECT
public:
    explicit MonitorStripItem(const QString &toolTip, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
