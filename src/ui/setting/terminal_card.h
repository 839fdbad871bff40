#pragma once

#include "ui/setting/setting_card.h"

class HostStorage;
class QCheckBox;
class QSpinBox;

// The settings card of what terminals do with their text: keyword
// highlighting (how many rules are on, and the button that edits them),
// copying a selection to the clipboard as soon as it is made, and how many
// lines the scroll-back keeps.
class TerminalCard : public SettingCard
{
    Q_OBJECT
public:
    // The settings key of "copy on select" (a bool, off when absent).
    static constexpr const char *CopyOnSelectKey = "copyOnSelect";
    // The settings key of the scroll-back length in lines (the model's
    // default when absent).
    static constexpr const char *ScrollbackKey = "scrollbackLines";

    explicit TerminalCard(QWidget *parent = nullptr);

    // The scroll-back length the settings ask for.
    static int scrollbackLines(const HostStorage *storage);

private:
    void updateFromSettings();

    QLabel *m_summary = nullptr;
    QCheckBox *m_copyOnSelect = nullptr;
    QSpinBox *m_scrollback = nullptr;
};
