#pragma once

#include "core/ssh_account.h"

class HostStorage;
class TerminalWidget;

// Gives a terminal the highlighting rules of the settings that apply to its
// host's group, and keeps them current as the settings change. A rule too
// slow to draw is said once.
class TerminalHighlightBinding
{
public:
    static void attach(TerminalWidget *terminal, SSHAccountPtr account, HostStorage *storage);
};
