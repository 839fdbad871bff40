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

    // Makes title the current tab, putting it first in the strip when it is
    // new, and gives its view the keyboard focus. The view must already be in
    // views().
    void addTermsTitle(const QString &title);

    // Closes a tab: stops its monitor, removes it and selects its left
    // neighbour (or the new first tab; "normal" when none is left). The view,
    // and with it the session, is deleted.
    void closeTerm(const QString &title);

    // Moves to the tab step places to the right in the strip (negative: to the
    // left), wrapping at the ends; Ctrl+Tab and Ctrl+Shift+Tab.
    void switchTab(int step);
    // Closes the current tab, if any (Ctrl+Shift+W).
    void closeCurrentTerm();

    // base itself when no tab has it, else "base(1)", "base(2)", ...: the
    // first that is free. `except` counts as free (the tab being renamed).
    QString uniqueTitle(const QString &base, const QString &except = {}) const;
    // Renames a tab to the wanted title made unique; returns the title it got
    // (the old one when the wanted one is blank).
    QString renameTab(const QString &title, const QString &wanted);
    // Moves a tab to position `to` of the strip (clamped).
    void moveTab(const QString &title, int to);
    // A tab's session printed something: marked unless it is the one shown.
    void noteOutput(const QString &title);

    // Sends text as a command line (the text, then Enter) to the terminal of
    // every open tab, in tab order. A session not yet connected drops it, as it
    // drops typed keys.
    void sendCommandToAll(const QString &text);

private:
    ItermState *m_state;
};
