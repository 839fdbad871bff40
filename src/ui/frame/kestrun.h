#pragma once

#include <QJsonObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

class LeftSide;
class QPainter;
class RightSide;
class WindowEdges;
class WindowPlacement;

// The root of the window: the backdrop (the background image, or the sidebar
// colour) with the side menu on the left and the pages on the right. It is
// the frameless top-level window itself.
class Kestrun : public QWidget
{
    Q_OBJECT
public:
    explicit Kestrun(QWidget *parent = nullptr);

    LeftSide *leftSide() const { return m_left; }
    RightSide *rightSide() const { return m_right; }
    WindowPlacement *placement() const { return m_placement; }

    // The image shown behind everything; empty when the plain colour is used.
    QString backgroundPath() const { return m_backgroundPath; }
    bool hasBackgroundImage() const { return !m_background.isNull(); }

    // The close button's path: a confirmation first, and only "确认" closes.
    void requestClose();
    // For closing that the user already chose elsewhere (logout, wiping data).
    void closeWithoutAsking();

    // Applied at start: "fontSize", "fontFamily" and "lineHeight" from the
    // settings into the terminal style, and the stored terminal appearance.
    static void restoreTerminalStyle(const QJsonObject &configs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void reloadBackground();
    void paintBackdrop(QPainter &painter, const QRect &area);
    // Tells AppGlobals::pageGround the colour the pages stand on.
    void publishPageGround();

    LeftSide *m_left;
    RightSide *m_right;
    WindowEdges *m_edges;
    WindowPlacement *m_placement;
    QString m_backgroundPath;
    QPixmap m_background;
    bool m_closeConfirmed = false;
    bool m_asking = false;
};
