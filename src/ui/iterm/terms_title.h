#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// One tab of the strip: the title (green when current, grey otherwise) and a
// close mark. Moving the pointer onto or off the tab makes it current.
class TermsTitle : public QWidget
{
    Q_OBJECT
public:
    TermsTitle(const QString &title, int index, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    int index() const { return m_index; }
    void setCurrent(bool current);
    QToolButton *closeMark() const { return m_close; }

signals:
    void hovered(const QString &title);
    void closeRequested(const QString &title);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_title;
    int m_index;
    QLabel *m_label;
    QToolButton *m_close;
};
