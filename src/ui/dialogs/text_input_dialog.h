#pragma once

#include "core/text_input_prompt.h"

#include <QDialog>
#include <QList>

class QLineEdit;

// The text-input dialog: a title, a message and one line per field (hint,
// initial text, hidden or not). It is opened window-modal without a nested
// event loop; ask() yields the entered values, or nothing when cancelled.
class TextInputDialog : public QDialog
{
    Q_OBJECT
public:
    TextInputDialog(const QString &title, const QString &message,
                    const QList<TextInputPrompt::Field> &fields, QWidget *parent = nullptr);

    QStringList values() const;
    QList<QLineEdit *> lineEdits() const { return m_edits; }

    static QCoro::Task<std::optional<QStringList>> ask(QString title, QString message,
                                                       QList<TextInputPrompt::Field> fields);

    // Makes this dialog the one behind TextInputPrompt, over the given window.
    static void install(QWidget *window);

    // The dialog currently open, for tests that type into it.
    static TextInputDialog *openDialog();

private:
    QList<QLineEdit *> m_edits;
};
