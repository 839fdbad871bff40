/*
 * Holds one set of values for the process and signals changes to the colour and the terminal
 * style.
 */
#include "core/app_globals.h"

AppGlobals &AppGlobals::instance()
{
    static AppGlobals globals;
    return globals;
}

void AppGlobals::setSidebarColor(const QColor &color)
{
    // An equal value emits nothing, so a listener that writes it back starts no loop.
    if (m_sidebarColor == color)
        return;
    m_sidebarColor = color;
    emit sidebarColorChanged();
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
    // The setters signal real changes; the system kind has no signal.
    setSidebarColor(QColor::fromRgba(defaultSidebarColor));
    setTerminalStyle(TerminalStyle{});
    m_osType = OSType::win;
}
