/*
 * Builds a dialog in which nine check boxes and an octal field edit the same permission bits. Both
 * inputs end in setMode, which stores m_mode and brings the controls in line: typing passes
 * through parseOctal, a click through onBoxToggled. Two things keep the controls from answering
 * each other: m_updating mutes the boxes while code sets them, and the field is followed through
 * textEdited, which Qt sends for the user's edits but not for setText.
 */
#include "ui/files/permissions_dialog.h"

#include "core/translator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PermissionsDialog::PermissionsDialog(quint32 mode, const QString &what, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("permissionsDialog"));
    setWindowTitle(i18n(QStringLiteral("修改权限")));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(what, this);
    text->setObjectName(QStringLiteral("permissionsText"));
    text->setWordWrap(true);
    layout->addWidget(text);

    auto *grid = new QGridLayout;
    const QStringList columns{i18n(QStringLiteral("读")), i18n(QStringLiteral("写")),
                              i18n(QStringLiteral("执行"))};
    const QStringList rows{i18n(QStringLiteral("所有者")), i18n(QStringLiteral("用户组")),
                           i18n(QStringLiteral("其他用户"))};
    static const char *const kWho[] = {"owner", "group", "others"};
    static const char *const kWhat[] = {"Read", "Write", "Execute"};
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(columns.at(c), this), 0, c + 1, Qt::AlignCenter);
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(rows.at(r), this), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto *box = new QCheckBox(this);
            // Object names are not translated, unlike the labels: row 1, column 1 is "groupWrite"
            // in any language.
            box->setObjectName(QLatin1String(kWho[r]) + QLatin1String(kWhat[c]));
            // The index must match the shift used in setMode and onBoxToggled: group write is 1 *
            // 3 + 1 = 4, and 0400 >> 4 is 020.
            m_boxes[size_t(r * 3 + c)] = box;
            grid->addWidget(box, r + 1, c + 1, Qt::AlignCenter);
            connect(box, &QCheckBox::toggled, this, &PermissionsDialog::onBoxToggled);
        }
    }
    layout->addLayout(grid);

    auto *octalRow = new QHBoxLayout;
    octalRow->addWidget(new QLabel(i18n(QStringLiteral("八进制")), this));
    m_octal = new QLineEdit(this);
    m_octal->setObjectName(QStringLiteral("octalEdit"));
    m_octal->setMaxLength(4);
    octalRow->addWidget(m_octal, 1);
    layout->addLayout(octalRow);

    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(i18n(QStringLiteral("确定")), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("permissionsOk"));
    QPushButton *cancel =
        buttons->addButton(i18n(QStringLiteral("取消")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("permissionsCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_octal, &QLineEdit::textEdited, this, [this](const QString &typed) {
        const std::optional<quint32> parsed = parseOctal(typed);
        // While the text is invalid, OK is off and m_mode and the boxes keep the last valid value.
        // Passing true leaves the field alone, so a typed "0755" is not rewritten to "755" under
        // the cursor.
        m_ok->setEnabled(parsed.has_value());
        if (parsed)
            setMode(*parsed, true);
    });
    // Comes last because it uses the boxes, the field and the OK button. The mask drops the file
    // type: 0100644 becomes 0644.
    setMode(mode & 07777, false);
}

std::optional<quint32> PermissionsDialog::parseOctal(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.size() < 3 || digits.size() > 4)
        return std::nullopt;
    quint32 mode = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        // "755" goes 7, 61, 493, which is 0755. With four digits at most the result cannot exceed
        // 07777, so it needs no mask.
        mode = mode * 8 + quint32(c.unicode() - '0');
    }
    return mode;
}

void PermissionsDialog::setMode(quint32 mode, bool fromText)
{
    m_mode = mode;
    // setChecked emits toggled for each box that changes. Without the flag, onBoxToggled would
    // build a mode from boxes that are only partly updated.
    m_updating = true;
    for (int bit = 0; bit < 9; ++bit)
        m_boxes[size_t(bit)]->setChecked(mode & (0400u >> bit));
    m_updating = false;
    if (!fromText) {
        // Pads to three digits, or four once a special bit is set: 0 shows "000", 04755 shows
        // "4755".
        m_octal->setText(QStringLiteral("%1").arg(mode, mode > 0777 ? 4 : 3, 8, QLatin1Char('0')));
        // A box click replaces an invalid text with a valid number, so OK comes back.
        m_ok->setEnabled(true);
    }
}

void PermissionsDialog::onBoxToggled()
{
    if (m_updating)
        return;
    // The set-id and sticky bits have no box and are carried over: clearing others' execute in
    // 04755 gives 04754.
    quint32 mode = m_mode & 07000;
    for (int bit = 0; bit < 9; ++bit)
        if (m_boxes[size_t(bit)]->isChecked())
            mode |= 0400u >> bit;
    setMode(mode, false);
}
