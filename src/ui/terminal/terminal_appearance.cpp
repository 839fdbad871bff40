/*
 * Holds the shared terminal look in one object and announces each change through the changed()
 * signal. A theme key is resolved to a full palette as soon as it is set, so readers get finished
 * colours and do no lookup. An imported palette is kept beside the active one and stays selectable
 * after a built-in theme is chosen. Saving writes names and hex strings, and restoring reads them
 * back in an order that matters, with a default for what is missing or unknown.
 */
#include "ui/terminal/terminal_appearance.h"

#include <QJsonArray>

namespace {

TerminalPalette light()
{
    TerminalPalette p = TerminalPalette::standard();
    p.foreground = 0xFF2E3440;
    p.background = 0xFFF7F7F5;
    p.cursor = 0xFF3A6FD8;
    // The top byte of a QRgb is its alpha: 0x66 is 102 of 255, so the selection colour is 40%
    // opaque, while the other colours here are fully opaque.
    p.selection = 0x663A6FD8;
    p.ansi = {0xFF1F2329, 0xFFC0392B, 0xFF2E7D32, 0xFF9A6B00, 0xFF1F5FBF, 0xFF8E3FA8,
              0xFF0E7C86, 0xFFBFC3C9, 0xFF5C6370, 0xFFE0493A, 0xFF3D9A40, 0xFFB8860B,
              0xFF3A78E0, 0xFFAA55C4, 0xFF1796A3, 0xFF8A9099};
    return p;
}

// Solarized's sixteen colours; dark and light differ in which of its greys
// are the text and the ground.
TerminalPalette solarized(bool dark)
{
    TerminalPalette p = TerminalPalette::standard();
    p.ansi = {0xFF073642, 0xFFDC322F, 0xFF859900, 0xFFB58900, 0xFF268BD2, 0xFFD33682,
              0xFF2AA198, 0xFFEEE8D5, 0xFF002B36, 0xFFCB4B16, 0xFF586E75, 0xFF657B83,
              0xFF839496, 0xFF6C71C4, 0xFF93A1A1, 0xFFFDF6E3};
    // Text, ground and cursor repeat entries of the table above: dark takes its ground from entry
    // 8 and its text from 12, light takes them from 15 and 11.
    p.background = dark ? 0xFF002B36 : 0xFFFDF6E3;
    p.foreground = dark ? 0xFF839496 : 0xFF657B83;
    p.cursor = dark ? 0xFF93A1A1 : 0xFF586E75;
    p.selection = dark ? 0x66586E75 : 0x6693A1A1;
    return p;
}

// The array's order is the format: 16 ANSI colours, then foreground, background, cursor and
// selection. paletteFromJson reads by position, so both must change together.
QJsonArray paletteToJson(const TerminalPalette &p)
{
    QJsonArray out;
    for (QRgb c : p.ansi)
        out.append(QString::number(c, 16));
    for (QRgb c : {p.foreground, p.background, p.cursor, p.selection})
        out.append(QString::number(c, 16));
    return out;
}

std::optional<TerminalPalette> paletteFromJson(const QJsonArray &a)
{
    // An absent entry arrives here as an empty array and is turned down like any other wrong
    // length.
    if (a.size() != 20)
        return std::nullopt;
    TerminalPalette p = TerminalPalette::standard();
    std::array<QRgb, 20> values{};
    for (qsizetype i = 0; i < a.size(); ++i) {
        bool ok = false;
        values[size_t(i)] = QRgb(a.at(i).toString().toUInt(&ok, 16));
        // One unreadable string rejects the whole palette, so a half-read theme is never returned.
        if (!ok)
            return std::nullopt;
    }
    std::copy(values.begin(), values.begin() + 16, p.ansi.begin());
    p.foreground = values[16];
    p.background = values[17];
    p.cursor = values[18];
    p.selection = values[19];
    return p;
}

// Indexed by the value of CursorShape in both toJson and restore, so the order must match the
// enum.
const QStringList kShapes = {QStringLiteral("block"), QStringLiteral("underline"),
                             QStringLiteral("bar")};

} // namespace

TerminalAppearance &TerminalAppearance::instance()
{
    static TerminalAppearance appearance;
    return appearance;
}

QStringList TerminalAppearance::themeKeys()
{
    return {QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("solarized-dark"),
            QStringLiteral("solarized-light")};
}

TerminalPalette TerminalAppearance::theme(const QString &key)
{
    if (key == QLatin1String("light"))
        return light();
    if (key == QLatin1String("solarized-dark"))
        return solarized(true);
    if (key == QLatin1String("solarized-light"))
        return solarized(false);
    // Serves "dark" and also any key not matched above, "imported" included.
    return TerminalPalette::standard();
}

// Emits even when the key stays the same, because importing a second file changes the palette
// under the same "imported" key.
void TerminalAppearance::setTheme(const QString &key)
{
    if (key == importedKey && m_hasImported) {
        m_themeKey = key;
        m_palette = m_imported;
    } else {
        // "imported" is not among the built-in keys, so asking for it with nothing imported ends
        // up as "dark".
        m_themeKey = themeKeys().contains(key) ? key : QStringLiteral("dark");
        m_palette = theme(m_themeKey);
    }
    emit changed();
}

void TerminalAppearance::setImportedTheme(const TerminalPalette &palette)
{
    m_imported = palette;
    m_hasImported = true;
    setTheme(importedKey);
}

void TerminalAppearance::setCursorShape(CursorShape shape)
{
    if (m_cursorShape == shape)
        return;
    m_cursorShape = shape;
    emit changed();
}

void TerminalAppearance::setCursorBlinks(bool blinks)
{
    if (m_cursorBlinks == blinks)
        return;
    m_cursorBlinks = blinks;
    emit changed();
}

void TerminalAppearance::setBell(Bell bell)
{
    if (m_bell == bell)
        return;
    m_bell = bell;
    emit changed();
}

QJsonObject TerminalAppearance::toJson() const
{
    QJsonObject out{
        {QStringLiteral("theme"), m_themeKey},
        {QStringLiteral("cursorShape"), kShapes.value(int(m_cursorShape))},
        {QStringLiteral("cursorBlink"), m_cursorBlinks},
        {QStringLiteral("bell"),
         m_bell == Bell::None ? QStringLiteral("none") : QStringLiteral("visual")},
    };
    // Written whichever theme is active, so an imported palette survives a restart while a
    // built-in one is in use.
    if (m_hasImported)
        out.insert(QStringLiteral("imported"), paletteToJson(m_imported));
    return out;
}

void TerminalAppearance::restore(const QJsonObject &stored)
{
    // setTheme emits before the cursor and bell are read; holding signals back spares listeners a
    // half-restored state.
    QSignalBlocker quiet(this);
    m_hasImported = false;
    m_imported = TerminalPalette::standard();
    // Must come before setTheme, which accepts the "imported" key only once m_hasImported is set.
    if (auto imported = paletteFromJson(stored.value(QStringLiteral("imported")).toArray())) {
        m_imported = *imported;
        m_hasImported = true;
    }
    setTheme(stored.value(QStringLiteral("theme")).toString(QStringLiteral("dark")));
    const qsizetype shape = kShapes.indexOf(stored.value(QStringLiteral("cursorShape")).toString());
    m_cursorShape = shape < 0 ? CursorShape::Block : CursorShape(shape);
    m_cursorBlinks = stored.value(QStringLiteral("cursorBlink")).toBool(false);
    m_bell = stored.value(QStringLiteral("bell")).toString() == QLatin1String("none")
                 ? Bell::None
                 : Bell::Visual;
    // The blocker would otherwise last until the function returns and swallow this single signal.
    quiet.unblock();
    emit changed();
}
