/*
 * Holds values that screens watch. Each signalling setter stores a differing value before it
 * emits, so a listener reads the new state, and an equal value causes no signal.
 */
#include "core/app_globals.h"

AppGlobals &AppGlobals::instance()
{
    static AppGlobals globals;
    return globals;
}

void AppGlobals::setSidebarColor(const QColor &color)
{
    if (m_sidebarColor == color)
        return;
    m_sidebarColor = color;
    emit sidebarColorChanged();
}

void AppGlobals::setPageGround(const QColor &color)
{
    if (m_pageGround == color)
        return;
    m_pageGround = color;
    emit pageGroundChanged();
}

void AppGlobals::setTerminalStyle(const TerminalStyle &style)
{
    if (m_terminalStyle == style)
        return;
    m_terminalStyle = style;
    emit terminalStyleChanged();
}

void AppGlobals::reset()
{
    // The setters signal what really changes; m_osType has no signal.
    setSidebarColor(QColor::fromRgba(defaultSidebarColor));
    setPageGround(QColor());
    setTerminalStyle(TerminalStyle{});
    m_osType = OSType::win;
}
