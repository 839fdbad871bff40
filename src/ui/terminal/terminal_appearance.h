#pragma once

#include "ui/terminal/terminal_palette.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

// How every terminal looks beyond its text style: the colour theme, the
// cursor's shape and blinking, and what a bell does. One for the process;
// each terminal follows it as it changes, so a change reaches every open
// tab at once. Its stored form is one entry of the settings store.
class TerminalAppearance : public QObject
{
    Q_OBJECT
public:
    enum class CursorShape
    {
        Block,
        Underline,
        Bar
    };
    enum class Bell
    {
        None,
        Visual
    };

    static TerminalAppearance &instance();

    // The key of the settings store the appearance is kept under.
    static inline const QString configKey = QStringLiteral("terminalAppearance");
    // The built-in themes by key, in the order a chooser offers them; the
    // imported one has the key "imported".
    static QStringList themeKeys();
    static TerminalPalette theme(const QString &key);
    static inline const QString importedKey = QStringLiteral("imported");

    QString themeKey() const { return m_themeKey; }
    const TerminalPalette &palette() const { return m_palette; }
    // A built-in theme; an unknown key is the standard dark one.
    void setTheme(const QString &key);
    // A theme read from a colour file (TerminalColorFile).
    void setImportedTheme(const TerminalPalette &palette);
    bool hasImportedTheme() const { return m_hasImported; }

    CursorShape cursorShape() const { return m_cursorShape; }
    void setCursorShape(CursorShape shape);
    bool cursorBlinks() const { return m_cursorBlinks; }
    void setCursorBlinks(bool blinks);
    Bell bell() const { return m_bell; }
    void setBell(Bell bell);

    QJsonObject toJson() const;
    // Back to the defaults, then whatever the stored form holds.
    void restore(const QJsonObject &stored);

signals:
    void changed();

private:
    TerminalAppearance() = default;

    QString m_themeKey = QStringLiteral("dark");
    TerminalPalette m_palette = TerminalPalette::standard();
    TerminalPalette m_imported = TerminalPalette::standard();
    bool m_hasImported = false;
    CursorShape m_cursorShape = CursorShape::Block;
    bool m_cursorBlinks = false;
    Bell m_bell = Bell::Visual;
};
