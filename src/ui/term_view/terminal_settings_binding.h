#pragma once

#include "core/ssh_account.h"

class HostStorage;
class TerminalWidget;

// Gives a terminal the settings about its text, and keeps them current as
// they change: the highlighting rules that apply to its host's group (a rule
// too slow to draw is said once), copy on select and the scroll-back length.
class TerminalSettingsBinding
{
public:
    static void attach(TerminalWidget *terminal, SSHAccountPtr account, HostStorage *storage);
};
