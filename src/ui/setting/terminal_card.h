#pragma once

#include "ui/setting/setting_card.h"

class QCheckBox;

// The settings card of what terminals do with their text: keyword
// highlighting (how many rules are on, and the button that edits them) and
// copying a selection to the clipboard as soon as it is made.
class TerminalCard : public SettingCard
{
    Q_OBJECT
public:
    // The settings key of "copy on select" (a bool, off when absent).
    static constexpr const char *CopyOnSelectKey = "copyOnSelect";

    explicit TerminalCard(QWidget *parent = nullptr);

private:
    void updateFromSettings();

    QLabel *m_summary = nullptr;
    QCheckBox *m_copyOnSelect = nullptr;
};
