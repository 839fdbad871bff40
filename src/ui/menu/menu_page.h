#pragma once

#include <QHash>
#include <QWidget>

class MenuItem;
class MenuLogic;

// The side menu, icons only, top to bottom: the logo, hosts, terminal, local
// shell, commands, settings, and at the bottom the about entry.
class MenuPage : public QWidget
{
    Q_OBJECT
public:
    explicit MenuPage(MenuLogic *logic, QWidget *parent = nullptr);

    MenuItem *item(const QString &key) const { return m_items.value(key); }
    QStringList keys() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MenuItem *addItem(const QString &key, const QString &icon, int iconSize,
                      const QString &tooltip);
    void showAbout();

    MenuLogic *m_logic;
    QHash<QString, MenuItem *> m_items;
};
