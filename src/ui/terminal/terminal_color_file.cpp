/*
 * Turns the bytes of a colour scheme file into a palette. The start of the data decides between
 * the property list reader and the line-based reader for TOML and YAML. Both work on their own
 * copy of the base palette, overwrite the colours they recognise and count them. A count of zero
 * is a failure with a reason, so a file of some other kind is not mistaken for a scheme that
 * changes nothing.
 */
#include "ui/terminal/terminal_color_file.h"

#include <QColor>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// In ANSI order: a name's index is its colour number, and the bright variant is 8 higher.
const QStringList kColorNames = {QStringLiteral("black"), QStringLiteral("red"),
                                 QStringLiteral("green"), QStringLiteral("yellow"),
                                 QStringLiteral("blue"),  QStringLiteral("magenta"),
                                 QStringLiteral("cyan"),  QStringLiteral("white")};

// Removes quotes first and the prefix second, then needs exactly six digits, so short forms such
// as "#fff" give nothing. With its quotes, "#1d1f21" becomes 0xFF1D1F21.
std::optional<QRgb> hexColor(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\''))
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    else if (text.startsWith(u'#'))
        text = text.mid(1);
    if (text.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // The text carries no alpha, and without the top byte the colour would be fully transparent.
    return 0xFF000000u | value;
}

// A null `error` is accepted, for callers that don't need the reason.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

std::optional<TerminalPalette> TerminalColorFile::parse(const QByteArray &bytes,
                                                        const TerminalPalette &base, QString *error)
{
    // Exactly 1 MiB still passes; the check comes before any parsing, so the work is bounded.
    if (bytes.size() > 1024 * 1024) {
        fail(error, QStringLiteral("the file is too large for a colour scheme"));
        return std::nullopt;
    }
    // The format is told from the content, as no file name is passed in. Searching for "<plist" as
    // well finds the tag when something else, such as a comment, comes before it.
    const QByteArray start = bytes.left(512).trimmed();
    if (start.startsWith("<?xml") || start.startsWith("<plist") || start.contains("<plist"))
        return parsePropertyList(bytes, base, error);
    return parseAlacritty(bytes, base, error);
}

std::optional<TerminalPalette> TerminalColorFile::parsePropertyList(const QByteArray &bytes,
                                                                    TerminalPalette palette,
                                                                    QString *error)
{
    // <dict><key>Ansi 0 Color</key><dict><key>Red Component</key><real>0.1</real>...
    QXmlStreamReader xml(bytes);
    // Counts open dict elements only: 1 is the outer dictionary, 2 is a single colour. Keys and
    // numbers at other depths never set a component.
    int depth = 0;
    QString entry;     // the colour being read ("Ansi 0 Color")
    QString component; // the component key inside it
    QHash<QString, QColor> colors;
    QString lastKey;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("dict")) {
                ++depth;
                // The key read last at depth 1 names the dictionary that follows it, so it has to
                // be saved before the component keys overwrite lastKey.
                if (depth == 2)
                    entry = lastKey;
            } else if (name == QLatin1String("key")) {
                lastKey = xml.readElementText();
                if (depth == 2)
                    component = lastKey;
            } else if ((name == QLatin1String("real") || name == QLatin1String("integer")) &&
                       depth == 2) {
                // Text that is not a number reads as 0, and values outside 0 to 1 are pulled to
                // the nearer end, the range QColor's float setters take.
                const double v = std::clamp(xml.readElementText().toDouble(), 0.0, 1.0);
                QColor &c = colors[entry];
                // A new hash entry is an invalid QColor. Starting from opaque black makes a
                // component the file leaves out count as 0: red 1.0 alone gives 0xFFFF0000.
                if (!c.isValid())
                    c = QColor(0, 0, 0);
                if (component == QLatin1String("Red Component"))
                    c.setRedF(float(v));
                else if (component == QLatin1String("Green Component"))
                    c.setGreenF(float(v));
                else if (component == QLatin1String("Blue Component"))
                    c.setBlueF(float(v));
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("dict")) {
            --depth;
        }
    }
    // A parse error also ends the loop above, so it is checked here, and colours read before the
    // error are dropped.
    if (xml.hasError()) {
        fail(error, QStringLiteral("not a readable property list: %1").arg(xml.errorString()));
        return std::nullopt;
    }
    int found = 0;
    // Leaves the target as it was when the file lacks the key, which is how the base colour
    // survives.
    auto take = [&](const QString &key, QRgb *into) {
        const auto it = colors.constFind(key);
        if (it == colors.cend())
            return;
        *into = it->rgb();
        ++found;
    };
    for (int i = 0; i < 16; ++i)
        take(QStringLiteral("Ansi %1 Color").arg(i), &palette.ansi[size_t(i)]);
    take(QStringLiteral("Foreground Color"), &palette.foreground);
    take(QStringLiteral("Background Color"), &palette.background);
    take(QStringLiteral("Cursor Color"), &palette.cursor);
    take(QStringLiteral("Selection Color"), &palette.selection);
    if (found == 0) {
        fail(error, QStringLiteral("the property list names no terminal colours"));
        return std::nullopt;
    }
    return palette;
}

std::optional<TerminalPalette>
TerminalColorFile::parseAlacritty(const QByteArray &bytes, TerminalPalette palette, QString *error)
{
    static const QRegularExpression tomlTable(QStringLiteral(R"(^\[\s*colors\.(\w+)\s*\]$)"));
    static const QRegularExpression yamlSection(QStringLiteral(R"(^(\w+)\s*:\s*$)"));
    // The "#" or "0x" is required, so other settings such as sizes don't match. A trailing comment
    // is allowed: red = "#cc6666" # soft gives the key red and the quoted value.
    static const QRegularExpression assignment(
        QStringLiteral(R"(^(\w+)\s*[=:]\s*(["']?(?:#|0x)[0-9A-Fa-f]{6}["']?)\s*(?:#.*)?$)"));
    QString section;
    int found = 0;
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (QString line : lines) {
        // Trimming also drops the carriage return of Windows line ends and the YAML indentation,
        // so nesting is followed by section names alone.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (const auto m = tomlTable.match(line); m.hasMatch()) {
            section = m.captured(1);
            continue;
        }
        // Any other table ends the current section; otherwise its assignments would be taken for
        // colours of the table before it.
        if (line.startsWith(u'[')) {
            section.clear();
            continue;
        }
        // "colors:" is only the outer level, so it leaves the section alone; "normal:" or
        // "cursor:" below it sets one.
        if (const auto m = yamlSection.match(line); m.hasMatch()) {
            if (m.captured(1) != QLatin1String("colors"))
                section = m.captured(1);
            continue;
        }
        const auto m = assignment.match(line);
        if (!m.hasMatch())
            continue;
        const std::optional<QRgb> color = hexColor(m.captured(2));
        if (!color)
            continue;
        const QString key = m.captured(1).toLower();
        // Stays null for a pair of section and key with no place in the palette, and the line is
        // then ignored. For example, blue under "bright" is 4 + 8, entry 12.
        QRgb *target = nullptr;
        if (section == QLatin1String("primary") && key == QLatin1String("foreground"))
            target = &palette.foreground;
        else if (section == QLatin1String("primary") && key == QLatin1String("background"))
            target = &palette.background;
        else if (section == QLatin1String("cursor") && key == QLatin1String("cursor"))
            target = &palette.cursor;
        else if (section == QLatin1String("selection") && key == QLatin1String("background"))
            target = &palette.selection;
        else if ((section == QLatin1String("normal") || section == QLatin1String("bright")) &&
                 kColorNames.contains(key))
            target = &palette.ansi[size_t(kColorNames.indexOf(key) +
                                          (section == QLatin1String("bright") ? 8 : 0))];
        // When a colour is given twice, the later line wins.
        if (target) {
            *target = *color;
            ++found;
        }
    }
    if (found == 0) {
        fail(error, QStringLiteral("no colours found (an .itermcolors or Alacritty colour file "
                                   "was expected)"));
        return std::nullopt;
    }
    return palette;
}
