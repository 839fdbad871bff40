#pragma once

#include "core/controller.h"
#include "ui/iterm/iterm_state.h"

// Controller of the terminal tabs page; owns the tabs' state.
class ItermLogic : public Controller
{
    Q_OBJECT
public:
    explicit ItermLogic(QObject *parent = nullptr);

    ItermState *state() const { return m_state; }

private:
    ItermState *m_state;
};
