#pragma once

#include "core/controller.h"
#include "ui/home/home_state.h"

// Controller of the page switcher.
class HomeLogic : public Controller
{
    Q_OBJECT
public:
    explicit HomeLogic(QObject *parent = nullptr);

    HomeState *state() const { return m_state; }

    // Shows the page of that key.
    void pageItemToTop(const QString &key);

    // A user with saved hosts starts on the hosts page.
    void onInit() override;

private:
    HomeState *m_state;
};
