#pragma once

#include "ui/terminal/terminal_palette.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Reads the colour schemes other terminals export: an iTerm2 ".itermcolors"
// property list, or an Alacritty-style file (TOML "[colors.normal]" tables
// or the older YAML "colors:" mapping, colours as "#rrggbb" or "0xrrggbb").
// What the file leaves out keeps the colour of `base`.
class TerminalColorFile
{
public:
    static std::optional<TerminalPalette> parse(const QByteArray &bytes,
                                                const TerminalPalette &base, QString *error);

private:
    static std::optional<TerminalPalette>
    parsePropertyList(const QByteArray &bytes, TerminalPalette palette, QString *error);
    static std::optional<TerminalPalette> parseAlacritty(const QByteArray &bytes,
                                                         TerminalPalette palette, QString *error);
};
