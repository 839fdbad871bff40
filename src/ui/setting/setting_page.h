#pragma once

#include <QWidget>

class SettingLogic;

// The settings page. It creates its controller and registers it at once;
// the settings themselves are placed here.
class SettingPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingPage(QWidget *parent = nullptr);

    SettingLogic *logic() const { return m_logic; }

private:
    SettingLogic *m_logic;
};
