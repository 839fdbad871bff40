#pragma once

#include <QFrame>

class QGridLayout;
class QLabel;

// One card of the settings page: a heading and rows of a title (with an
// optional line below it) and the row's controls on the right.
class SettingCard : public QFrame
{
    Q_OBJECT
public:
    // danger tints the card red (the data-clearing card).
    SettingCard(const QString &heading, QWidget *parent = nullptr, bool danger = false);

    // Returns the label of the line below the title (nullptr when none).
    QLabel *addRow(const QString &title, const QString &below, const QList<QWidget *> &controls);

private:
    QGridLayout *m_grid;
    int m_rows = 1;
};
