#pragma once

#include <QAbstractButton>
#include <QString>

class MenuState;

// One icon entry of the side menu: highlighted while the current menu key
// contains its key, or while the pointer rests on it.
class MenuItem : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool hoverMark READ hoverMark NOTIFY hoverMarkChanged)
    Q_PROPERTY(bool highlighted READ isHighlighted NOTIFY hoverMarkChanged)
public:
    MenuItem(const QString &key, const QString &iconName, int iconSize, MenuState *state,
             QWidget *parent = nullptr);

    QString key() const { return m_key; }
    bool hoverMark() const { return m_hoverMark; }
    bool isHighlighted() const;

    QSize sizeHint() const override;

signals:
    void hoverMarkChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHoverMark(bool mark);
    bool isCurrent() const;

    QString m_key;
    QString m_iconName;
    int m_iconSize;
    MenuState *m_state;
    bool m_hoverMark = false;
};
