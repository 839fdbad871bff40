#pragma once

#include "core/controller.h"
#include "ui/codes/codes_state.h"

// Controller of the snippets page, registered when the page is made so other
// screens can find it like every page's controller.
class CodesLogic : public Controller
{
    Q_OBJECT
public:
    explicit CodesLogic(QObject *parent = nullptr)
        : Controller(parent)
        , m_state(new CodesState(this))
    {}

    CodesState *state() const { return m_state; }

private:
    CodesState *m_state;
};
