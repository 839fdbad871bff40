#include "ui/setting/background_card.h"

#include "core/translator.h"
#include "ui/setting/setting_logic.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

BackgroundCard::BackgroundCard(SettingLogic *logic, QWidget *parent)
    : SettingCard(i18n(QStringLiteral("自定义背景")), parent)
    , m_logic(logic)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_value(new QLabel(this))
{
    setObjectName(QStringLiteral("backgroundCard"));
    auto *choose = new QPushButton(i18n(QStringLiteral("选择")), this);
    choose->setObjectName(QStringLiteral("backgroundChoose"));
    auto *remove = new QPushButton(i18n(QStringLiteral("移除")), this);
    remove->setObjectName(QStringLiteral("backgroundRemove"));
    addRow(i18n(QStringLiteral("选择一张背景图片")), QString(), {choose, remove});

    m_slider->setObjectName(QStringLiteral("opacitySlider"));
    m_slider->setFixedWidth(300);
    m_slider->setRange(0, 100);
    m_slider->setSingleStep(10);
    m_slider->setPageStep(10);
    m_slider->setTickInterval(10);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_value->setObjectName(QStringLiteral("opacityValue"));
    m_value->setMinimumWidth(28);
    m_value->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
    addRow(i18n(QStringLiteral("透明度")), QString(), {m_slider, m_value});

    _currentSliderValue = m_logic->sidebarOpacity();
    m_slider->setValue(qRound(_currentSliderValue));
    m_value->setText(QString::number(qRound(_currentSliderValue)));

    connect(choose, &QPushButton::clicked, this,
            [this] { m_logic->chooseBackgroundImage(window()); });
    connect(remove, &QPushButton::clicked, m_logic, &SettingLogic::removeBackgroundImage);
    connect(m_slider, &QSlider::valueChanged, this, &BackgroundCard::sliderMoved);
}

// Integer division does the rounding: 44 gives 49 / 10 * 10 = 40, while 45 gives 50.
void BackgroundCard::sliderMoved(int value)
{
    // Ten steps: a drag or a click between two marks lands on the nearer one.
    const int stepped = qBound(0, (value + 5) / 10 * 10, 100);
    if (stepped != value) {
        // This call emits valueChanged and re-enters the method with the rounded value, which
        // passes the check above and does the work. The outer call must therefore stop here.
        m_slider->setValue(stepped);
        return;
    }
    // A small drag from 40 to 43 springs back to 40 and ends here, so nothing is stored again. The
    // exact comparison works because accepted steps are whole numbers.
    if (double(stepped) == _currentSliderValue)
        return;
    _currentSliderValue = stepped;
    m_value->setText(QString::number(stepped));
    m_logic->setSidebarOpacity(_currentSliderValue);
}
