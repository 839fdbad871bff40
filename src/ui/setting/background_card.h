#pragma once

#include "ui/setting/setting_card.h"

class QLabel;
class QPushButton;
class QSlider;
class SettingLogic;

// The "自定义背景" card: choosing or removing the window's background image
// and the opacity of the dark tint over it.
class BackgroundCard : public SettingCard
{
    Q_OBJECT
public:
    explicit BackgroundCard(SettingLogic *logic, QWidget *parent = nullptr);

    QSlider *slider() const { return m_slider; }
    // The slider's value, 0 to 100 in steps of 10.
    double currentSliderValue() const { return _currentSliderValue; }

private:
    void sliderMoved(int value);

    SettingLogic *m_logic;
    QSlider *m_slider;
    QLabel *m_value;
    double _currentSliderValue = 20;
};
