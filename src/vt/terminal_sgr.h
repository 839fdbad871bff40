#pragma once

#include "vt/terminal_cell.h"
#include "vt/vt_sequence.h"

#include <QByteArray>

// Select Graphic Rendition: applies SGR parameters to the pen, in both the
// `;` and the `:` forms of extended colours and underline styles, and writes
// the pen back as SGR parameters (for DECRQSS).
class TerminalSgr
{
public:
    static void apply(const VtSequence &seq, TerminalCell &pen);
    static QByteArray describe(const TerminalCell &pen);
};
