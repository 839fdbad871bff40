#include "ui/setting/appearance_card.h"

#include "core/app_globals.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_color_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

// Row titles and the entries of the choosers, as i18n keys.
const char *const kRowTitles[] = {"终端字体", "行高", "配色方案", "光标", "响铃"};
const char *const kThemeNames[] = {"深色", "浅色", "Solarized 深色", "Solarized 浅色"};
const char *const kCursorNames[] = {"方块", "下划线", "竖线"};
const char *const kBellNames[] = {"无", "闪屏"};

QString tr18(const char *key)
{
    return i18n(QString::fromUtf8(key));
}

QStringList monospaceFamilies(const QString &current)
{
    QStringList out;
    for (const QString &family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
            out << family;
    }
    // The generic name stays first: it is what a fresh install uses.
    out.removeAll(QStringLiteral("monospace"));
    out.prepend(QStringLiteral("monospace"));
    if (!current.isEmpty() && !out.contains(current))
        out << current;
    return out;
}

} // namespace

AppearanceCard::AppearanceCard(HostStorage *storage, QWidget *parent)
    : SettingCard(i18n(QStringLiteral("终端外观")), parent)
    , m_storage(storage)
    , m_font(new QComboBox(this))
    , m_size(new QSpinBox(this))
    , m_lineHeight(new QDoubleSpinBox(this))
    , m_theme(new QComboBox(this))
    , m_import(new QPushButton(this))
    , m_cursor(new QComboBox(this))
    , m_blink(new QCheckBox(this))
    , m_bell(new QComboBox(this))
{
    setObjectName(QStringLiteral("appearanceCard"));
    m_font->setObjectName(QStringLiteral("terminalFontFamily"));
    m_font->setMinimumWidth(220);
    m_font->addItems(monospaceFamilies(AppGlobals::instance().terminalStyle().fontFamily));
    m_size->setObjectName(QStringLiteral("terminalFontSize"));
    m_size->setRange(6, 48);
    m_lineHeight->setObjectName(QStringLiteral("terminalLineHeight"));
    m_lineHeight->setRange(0.8, 2.5);
    m_lineHeight->setSingleStep(0.05);
    m_lineHeight->setDecimals(2);
    m_theme->setObjectName(QStringLiteral("terminalTheme"));
    m_theme->setMinimumWidth(180);
    m_import->setObjectName(QStringLiteral("importTerminalTheme"));
    m_cursor->setObjectName(QStringLiteral("terminalCursorShape"));
    m_blink->setObjectName(QStringLiteral("terminalCursorBlink"));
    m_blink->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
    m_bell->setObjectName(QStringLiteral("terminalBell"));

    addRow(QString(), QString(), {m_font, m_size});
    addRow(QString(), QString(), {m_lineHeight});
    addRow(QString(), QString(), {m_theme, m_import});
    addRow(QString(), QString(), {m_cursor, m_blink});
    addRow(QString(), QString(), {m_bell});
    // The titles are the first label of each row, in order.
    if (auto *grid = findChild<QGridLayout *>()) {
        for (int row = 1; row < grid->rowCount(); ++row) {
            QLayoutItem *item = grid->itemAtPosition(row, 0);
            if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr)
                m_titles << label;
        }
    }
    retranslate();
    showCurrent();
    connect(&Translator::instance(), &Translator::localeChanged, this,
            &AppearanceCard::retranslate);
    connect(&TerminalAppearance::instance(), &TerminalAppearance::changed, this,
            &AppearanceCard::showCurrent);
    connect(&AppGlobals::instance(), &AppGlobals::terminalStyleChanged, this,
            &AppearanceCard::showCurrent);

    connect(m_font, &QComboBox::activated, this, [this] {
        TerminalStyle style = AppGlobals::instance().terminalStyle();
        style.fontFamily = m_font->currentText();
        AppGlobals::instance().setTerminalStyle(style);
        storeStyle();
    });
    connect(m_size, &QSpinBox::valueChanged, this, [this](int size) {
        const TerminalStyle style = AppGlobals::instance().terminalStyle();
        if (qRound(style.fontSize) == size)
            return;
        AppGlobals::instance().setTerminalStyle(style.withFontSize(size));
        storeStyle();
    });
    connect(m_lineHeight, &QDoubleSpinBox::valueChanged, this, [this](double line) {
        TerminalStyle style = AppGlobals::instance().terminalStyle();
        if (qFuzzyCompare(style.lineHeight, line))
            return;
        style.lineHeight = line;
        AppGlobals::instance().setTerminalStyle(style);
        storeStyle();
    });
    connect(m_theme, &QComboBox::activated, this, [this] {
        TerminalAppearance::instance().setTheme(m_theme->currentData().toString());
        storeAppearance();
    });
    connect(m_import, &QPushButton::clicked, this, [this] {
        QPointer<AppearanceCard> self(this);
        FileOpenDialog::open(
            window(),
            [self](const QString &path) {
                if (self && !path.isEmpty())
                    self->importTheme(path);
            },
            QStringLiteral("Colour schemes (*.itermcolors *.toml *.yml *.yaml);;All files (*)"));
    });
    connect(m_cursor, &QComboBox::activated, this, [this](int index) {
        TerminalAppearance::instance().setCursorShape(TerminalAppearance::CursorShape(index));
        storeAppearance();
    });
    connect(m_blink, &QCheckBox::toggled, this, [this](bool on) {
        if (TerminalAppearance::instance().cursorBlinks() == on)
            return;
        TerminalAppearance::instance().setCursorBlinks(on);
        storeAppearance();
    });
    connect(m_bell, &QComboBox::activated, this, [this](int index) {
        TerminalAppearance::instance().setBell(TerminalAppearance::Bell(index));
        storeAppearance();
    });
}

bool AppearanceCard::importTheme(const QString &path)
{
    QFile file(path);
    QString error;
    std::optional<TerminalPalette> palette;
    if (!file.open(QIODevice::ReadOnly))
        error = file.errorString();
    else
        palette = TerminalColorFile::parse(
            file.read(2 * 1024 * 1024), TerminalAppearance::theme(QStringLiteral("dark")), &error);
    if (!palette) {
        qCWarning(lcUi) << "colour scheme not imported:" << path << error;
        Notices::showToastFail(i18n(QStringLiteral("导入失败")),
                               i18n(QStringLiteral("文件中没有可用的配色")));
        return false;
    }
    TerminalAppearance::instance().setImportedTheme(*palette);
    storeAppearance();
    return true;
}

void AppearanceCard::retranslate()
{
    for (qsizetype i = 0; i < m_titles.size() && i < qsizetype(std::size(kRowTitles)); ++i)
        m_titles[i]->setText(tr18(kRowTitles[i]));
    m_import->setText(i18n(QStringLiteral("导入…")));
    m_blink->setText(i18n(QStringLiteral("闪烁")));
    const QSignalBlocker a(m_cursor), b(m_bell);
    m_cursor->clear();
    for (const char *name : kCursorNames)
        m_cursor->addItem(tr18(name));
    m_bell->clear();
    for (const char *name : kBellNames)
        m_bell->addItem(tr18(name));
    showCurrent();
}

void AppearanceCard::showCurrent()
{
    const TerminalAppearance &a = TerminalAppearance::instance();
    const TerminalStyle &style = AppGlobals::instance().terminalStyle();
    const QSignalBlocker b1(m_font), b2(m_size), b3(m_lineHeight), b4(m_theme), b5(m_cursor),
        b6(m_blink), b7(m_bell);
    if (m_font->findText(style.fontFamily) < 0)
        m_font->addItem(style.fontFamily);
    m_font->setCurrentText(style.fontFamily);
    m_size->setValue(qRound(style.fontSize));
    m_lineHeight->setValue(style.lineHeight);
    m_theme->clear();
    const QStringList keys = TerminalAppearance::themeKeys();
    for (qsizetype i = 0; i < keys.size(); ++i)
        m_theme->addItem(tr18(kThemeNames[i]), keys[i]);
    if (a.hasImportedTheme())
        m_theme->addItem(i18n(QStringLiteral("已导入")), TerminalAppearance::importedKey);
    m_theme->setCurrentIndex(m_theme->findData(a.themeKey()));
    m_cursor->setCurrentIndex(int(a.cursorShape()));
    m_blink->setChecked(a.cursorBlinks());
    m_bell->setCurrentIndex(int(a.bell()));
}

void AppearanceCard::storeStyle()
{
    if (!m_storage)
        return;
    const TerminalStyle &style = AppGlobals::instance().terminalStyle();
    m_storage->setConfig(QStringLiteral("fontSize"), style.fontSize);
    m_storage->setConfig(QStringLiteral("fontFamily"), style.fontFamily);
    m_storage->setConfig(QStringLiteral("lineHeight"), style.lineHeight);
    if (!m_storage->storeConfig())
        qCWarning(lcUi) << "terminal font settings not stored";
}

void AppearanceCard::storeAppearance()
{
    if (!m_storage)
        return;
    m_storage->setConfig(TerminalAppearance::configKey, TerminalAppearance::instance().toJson());
    if (!m_storage->storeConfig())
        qCWarning(lcUi) << "terminal appearance not stored";
}
