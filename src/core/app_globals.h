#pragma once

#include "core/os_type.h"
#include "core/terminal_style.h"

#include <QColor>
#include <QObject>

// The process-wide observable values every screen reads: the tint behind the
// side menu and pages, the terminal text style, and the system kind.
class AppGlobals : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QColor sidebarColor READ sidebarColor WRITE setSidebarColor NOTIFY sidebarColorChanged)
    Q_PROPERTY(QColor pageGround READ pageGround WRITE setPageGround NOTIFY pageGroundChanged)
public:
    static AppGlobals &instance();

    static constexpr QRgb defaultSidebarColor = 0xFF141718;

    QColor sidebarColor() const { return m_sidebarColor; }
    void setSidebarColor(const QColor &color);

    // The one colour the window shows behind its pages, to the bit, as the
    // window paints it; invalid while something that is not one colour (the
    // background picture) shows there, or while no window stands behind.
    QColor pageGround() const { return m_pageGround; }
    void setPageGround(const QColor &color);

    const TerminalStyle &terminalStyle() const { return m_terminalStyle; }
    void setTerminalStyle(const TerminalStyle &style);

    OSType osType() const { return m_osType; }
    void setOsType(OSType type) { m_osType = type; }

    // Back to the initial values (for tests that start the application twice).
    void reset();

signals:
    void sidebarColorChanged();
    void pageGroundChanged();
    void terminalStyleChanged();

private:
    AppGlobals() = default;
    QColor m_sidebarColor = QColor::fromRgba(defaultSidebarColor);
    QColor m_pageGround;
    TerminalStyle m_terminalStyle;
    // Overwritten at start with the result of getOSType.
    OSType m_osType = OSType::win;
};
