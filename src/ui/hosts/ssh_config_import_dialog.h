#pragma once

#include "ui/hosts/ssh_config_import.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class QTreeWidget;

// The preview of an import from ~/.ssh/config: every host found, those
// already saved greyed out, what will not be applied, and whether the key
// files come along (off until the user ticks it). "导入" adds them.
class SshConfigImportDialog : public QDialog
{
    Q_OBJECT
public:
    SshConfigImportDialog(QList<SshConfigImport::Candidate> candidates, QStringList notes,
                          QWidget *parent = nullptr);

    QTreeWidget *list() const { return m_list; }
    QCheckBox *keysBox() const { return m_keys; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Reads the user's configuration and shows the preview over parent; a
    // configuration without hosts is said in a toast instead.
    static SshConfigImportDialog *openForUser(QWidget *parent);

signals:
    void imported(int hosts, int keys);

private:
    void importAll();

    QList<SshConfigImport::Candidate> m_candidates;
    QTreeWidget *m_list;
    QCheckBox *m_keys;
    QPushButton *m_import;
    QPushButton *m_cancel;
};
