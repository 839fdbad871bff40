#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// One tab of the strip: the title (green when current, grey otherwise) and a
// close mark. Moving the pointer onto or off the tab makes it current. A
// double click edits the title in place, the middle button closes the tab as
// the close mark does, and dragging it along the strip asks for a new place.
// A dot before the title marks output the tab printed while out of sight.
class TermsTitle : public QWidget
{
    Q_OBJECT
public:
    TermsTitle(const QString &title, int index, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    int index() const { return m_index; }
    void setCurrent(bool current);
    void setActivity(bool active);
    bool hasActivity() const { return m_activity; }
    QToolButton *closeMark() const { return m_close; }
    QLabel *activityMark() const { return m_dot; }
    // The in-place editor while a rename is under way, else nullptr.
    QLineEdit *renameEditor() const { return m_editor; }
    void startRename();

signals:
    void hovered(const QString &title);
    void closeRequested(const QString &title);
    void renameRequested(const QString &title, const QString &wanted);
    // Released after a drag, at this point of the screen.
    void dropped(const QString &title, const QPoint &globalPos);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finishRename(bool accept);

    QString m_title;
    int m_index;
    bool m_activity = false;
    QLabel *m_dot;
    QLabel *m_label;
    QToolButton *m_close;
    QLineEdit *m_editor = nullptr;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_dragging = false;
};
