#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedLayout;

// The browser's path: plain dim text of the listed folder, which a click
// turns into an editable field (cursor at the end, focus in it); Enter
// turns it back and reports the typed path.
class PathBar : public QWidget
{
    Q_OBJECT
public:
    explicit PathBar(QWidget *parent = nullptr);

    // The folder shown as plain text.
    void setDirectory(const QString &path);
    QString directory() const;
    // The field's text (kept while plain text is shown).
    void setText(const QString &text);
    QString text() const;
    bool isEditing() const;
    void startEditing();

    QLabel *label() const { return m_label; }
    QLineEdit *edit() const { return m_edit; }

signals:
    void pathEntered(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void finishEditing();
    // A long path loses its start, not its end: the folder's own name is
    // what tells the user where they are.
    void elide();

    QStackedLayout *m_stack;
    QLabel *m_label;
    QLineEdit *m_edit;
    QString m_directory = QStringLiteral("/");
};
