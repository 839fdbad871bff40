#include "ui/iterm/iterm_logic.h"

ItermLogic::ItermLogic(QObject *parent)
    : Controller(parent)
    , m_state(new ItermState(this))
{}
