#pragma once

#include "core/command_placeholders.h"

#include <QList>
#include <QWidget>

class CommandEditor;
class CommandListView;
class FillButton;
class HostStorage;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

// The library of command snippets: the saved commands at the left; at the
// right the one being edited (name, AI prompt, statement, its parameters) with
// save and delete.
class CodesPage : public QWidget
{
    Q_OBJECT
public:
    // The editor's text on a page just made, and when a new command is started.
    static const QString firstPlaceholder;
    static const QString newPlaceholder;
    static inline const QString untitled = QStringLiteral("未命名命令");
    static constexpr int maxEditorLines = 15;

    explicit CodesPage(QWidget *parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    // Shows the command at index of the stored list (-1: a new command).
    // Setting the current value again does nothing, except the first time.
    void setSelectedIndex(int index);

    const QList<SpecialParam> &params() const { return m_params; }
    // Replaces params with the placeholders of text.
    void extractSpecialParams(const QString &text);

    void save();
    // Asks first; refused while fewer than two commands are stored.
    void deleteSelected();

    // The AI writes into the editor: the cloud client answers aiRequested by
    // streaming the reply into appendAiPiece.
    void askAi();
    void appendAiPiece(const QString &piece);

    CommandListView *commandList() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *aiField() const { return m_ai; }
    CommandEditor *editor() const { return m_editor; }
    FillButton *saveButton() const { return m_save; }
    FillButton *deleteButton() const { return m_delete; }
    // The chips shown, in order.
    QStringList chipTexts() const;
    QList<QWidget *> chips() const;

signals:
    void selectedIndexChanged(int index);
    void paramsChanged();
    // The prompt (trimmed) to send with "type" 3.
    void aiRequested(const QString &prompt);

private:
    QWidget *buildLeftPanel();
    QWidget *buildRightPanel();
    void showSelection();
    // Streams the AI's answer to prompt ("type" 3) into the editor.
    void streamAiAnswer(const QString &prompt);
    void rebuildChips();

    HostStorage *m_storage;
    CommandListView *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_ai = nullptr;
    CommandEditor *m_editor = nullptr;
    QWidget *m_chipRow = nullptr;
    QHBoxLayout *m_chipLayout = nullptr;
    FillButton *m_delete = nullptr;
    FillButton *m_save = nullptr;
    QList<SpecialParam> m_params;
    int m_selectedIndex = -1;
    bool m_selectionSet = false;
};
