#pragma once

#include <QDialog>
#include <array>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the permission bits of remote entries: read, write and execute
// for the owner, the group and the others as boxes, and the same as an
// octal number (three digits, or four with the set-id and sticky bits);
// each follows the other. OK is offered only while the number is valid.
class PermissionsDialog : public QDialog
{
    Q_OBJECT
public:
    // mode: the first entry's current mode (only its 07777 bits count);
    // what: the entries, as named in the dialog's text.
    PermissionsDialog(quint32 mode, const QString &what, QWidget *parent = nullptr);

    // The chosen bits (07777 at most).
    quint32 mode() const { return m_mode; }
    // Parses "755", "0755" or "4755"; nullopt for anything else.
    static std::optional<quint32> parseOctal(const QString &text);

private:
    void setMode(quint32 mode, bool fromText);
    void onBoxToggled();

    quint32 m_mode = 0;
    // Owner r, w, x, group r, w, x, others r, w, x.
    std::array<QCheckBox *, 9> m_boxes{};
    QLineEdit *m_octal;
    QPushButton *m_ok;
    bool m_updating = false;
};
