#pragma once

#include "core/highlight_rule.h"

#include <QDialog>
#include <QPointer>

class HostStorage;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// Edits the keyword-highlighting rules: a list (ticked: on) and the chosen
// rule's text or expression, case, colour, bold and host group. Saved into
// the settings when accepted; every open terminal follows at once.
class HighlightRulesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HighlightRulesDialog(HostStorage *storage, QWidget *parent = nullptr);

    QList<HighlightRule> rules() const { return m_rules; }
    // Saves the rules into the settings (what OK does).
    bool save();

    QListWidget *list() const { return m_list; }
    QLineEdit *patternField() const { return m_pattern; }
    QPushButton *addButton() const { return m_add; }

private:
    void fillList();
    void showRule(int index);
    void takeForm();
    void paintColorButton();

    QPointer<HostStorage> m_storage;
    QList<HighlightRule> m_rules;
    int m_current = -1;
    bool m_filling = false;
    QListWidget *m_list;
    QLineEdit *m_pattern;
    QCheckBox *m_regex;
    QCheckBox *m_case;
    QCheckBox *m_bold;
    QPushButton *m_color;
    QComboBox *m_group;
    QPushButton *m_add;
    QPushButton *m_remove;
};
