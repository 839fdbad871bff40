#pragma once

// Cells a character takes: 0 for marks that join the character before them,
// 2 for East Asian wide and full-width characters and emoji, 1 otherwise.
// Our own table, so the width does not depend on the process's locale.
int terminalCharWidth(char32_t ch);
