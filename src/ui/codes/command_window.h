#pragma once

#include "core/command_placeholders.h"

#include <QList>
#include <QWidget>
#include <functional>

class CommandEditor;
class FillButton;
class QLineEdit;

// The overlay that sends one command: a field per placeholder, the finished
// command in an editor that may still be changed, and the two send buttons.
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

    CommandWindow(const QString &statement, SendCurrent sendCurrent, SendAll sendAll,
                  QWidget *parent = nullptr);

    // Shows the window over the screen of context.
    static CommandWindow *open(QWidget *context, const QString &statement, SendCurrent sendCurrent,
                               SendAll sendAll);

    const QList<SpecialParam> &params() const { return m_params; }
    const QList<QLineEdit *> &paramFields() const { return m_fields; }
    CommandEditor *editor() const { return m_editor; }
    FillButton *sendCurrentButton() const { return m_current; }
    FillButton *sendAllButton() const { return m_all; }

    void sendToCurrent();
    void sendToAll();

private:
    void updatePreview();

    QString m_statement;
    QList<SpecialParam> m_params;
    QList<QLineEdit *> m_fields;
    CommandEditor *m_editor = nullptr;
    FillButton *m_current = nullptr;
    FillButton *m_all = nullptr;
    SendCurrent m_sendCurrent;
    SendAll m_sendAll;
};
