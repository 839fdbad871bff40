#pragma once

#include <QWidget>

class QComboBox;
class SettingLogic;

// The settings page: a scrolling column of cards. It creates its controller
// and registers it at once.
class SettingPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingPage(QWidget *parent = nullptr);

    SettingLogic *logic() const { return m_logic; }

private:
    QWidget *languageCard();
    QWidget *clearDataCard();
    QWidget *versionCard();
    QWidget *chatGroupCard();

    SettingLogic *m_logic;
};
