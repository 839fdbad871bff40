#pragma once

#include <QWidget>

// The mark of a pane that receives typing meant for several panes: a
// coloured frame around its terminal with a small banner in the corner. It
// lies over the terminal, takes no input and follows the terminal's size.
class BroadcastFrame : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb colour = 0xFFFF9800;

    explicit BroadcastFrame(QWidget *terminal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
