#pragma once

#include "ui/setting/setting_card.h"

class HostStorage;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The terminal's look: font family (the fixed-pitch families of this system;
// the CJK and symbol fallbacks stay behind it), size and line height, the
// colour theme (built-in or imported from an iTerm2 or Alacritty colour
// file), the cursor and the bell. Every change reaches every open terminal at
// once and is stored with the settings.
class AppearanceCard : public SettingCard
{
    Q_OBJECT
public:
    explicit AppearanceCard(HostStorage *storage, QWidget *parent = nullptr);

    QComboBox *fontChooser() const { return m_font; }
    QSpinBox *sizeBox() const { return m_size; }
    QDoubleSpinBox *lineHeightBox() const { return m_lineHeight; }
    QComboBox *themeChooser() const { return m_theme; }
    QPushButton *importButton() const { return m_import; }
    QComboBox *cursorChooser() const { return m_cursor; }
    QCheckBox *blinkBox() const { return m_blink; }
    QComboBox *bellChooser() const { return m_bell; }

    // Reads a colour file and makes it the theme; false, with the reason
    // shown to the user, when it holds no colours.
    bool importTheme(const QString &path);

private:
    void retranslate();
    void showCurrent();
    void storeStyle();
    void storeAppearance();

    HostStorage *m_storage;
    QComboBox *m_font;
    QSpinBox *m_size;
    QDoubleSpinBox *m_lineHeight;
    QComboBox *m_theme;
    QPushButton *m_import;
    QComboBox *m_cursor;
    QCheckBox *m_blink;
    QComboBox *m_bell;
    QList<QLabel *> m_titles;
};
