#pragma once

#include "core/command_placeholders.h"

#include <QList>
#include <QWidget>
#include <functional>

class CommandEditor;
class FillButton;
class QCheckBox;
class QLineEdit;

// The overlay that sends one command: a field per parameter name (a name used
// twice is filled in every place by one field), the finished command in an
// editor that may still be changed, and the two send buttons. Escape closes
// it. Before anything goes out, placeholders still in the text and values
// that hold a line break (each would run as a command of its own) are put to
// the user; values can be quoted for the shell instead, a choice remembered
// per snippet on this machine.
class CommandWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int boxWidth = 320;
    static constexpr int boxHeight = 450;
    static constexpr int maxEditorLines = 10;

    // Both get the editor's text; the receiver runs it as a command line.
    using SendCurrent = std::function<void(const QString &text)>;
    using SendAll = std::function<void(const QString &text)>;

    // Local setting: uuids of the snippets whose values are sent quoted. Kept
    // out of the command records, which are synced as they stand.
    inline static const QString quoteSettingKey = QStringLiteral("command_quote_values");

    // snippetId names the snippet whose quoting choice is remembered; without
    // one the choice lasts as long as the window.
    CommandWindow(const QString &statement, SendCurrent sendCurrent, SendAll sendAll,
                  QWidget *parent = nullptr, const QString &snippetId = QString());

    // Shows the window over the screen of context.
    static CommandWindow *open(QWidget *context, const QString &statement, SendCurrent sendCurrent,
                               SendAll sendAll, const QString &snippetId = QString());

    const QList<SpecialParam> &params() const { return m_params; }
    // One per field, in order of first appearance.
    const QStringList &paramNames() const { return m_names; }
    const QList<QLineEdit *> &paramFields() const { return m_fields; }
    QCheckBox *quoteValuesBox() const { return m_quote; }
    CommandEditor *editor() const { return m_editor; }
    FillButton *sendCurrentButton() const { return m_current; }
    FillButton *sendAllButton() const { return m_all; }

    void sendToCurrent();
    void sendToAll();

    // What sending now would put to the user first; empty when nothing.
    QString sendWarning() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the fields make of the statement (the statement itself until a
    // field is changed).
    QString preview() const;
    void updatePreview();
    void send(bool toAll);
    void deliver(bool toAll, const QString &text);
    void rememberQuoting(bool quote);

    QString m_statement;
    QString m_snippetId;
    QList<SpecialParam> m_params;
    QStringList m_names;
    QList<QLineEdit *> m_fields;
    QCheckBox *m_quote = nullptr;
    bool m_filled = false;
    CommandEditor *m_editor = nullptr;
    FillButton *m_current = nullptr;
    FillButton *m_all = nullptr;
    SendCurrent m_sendCurrent;
    SendAll m_sendAll;
};
