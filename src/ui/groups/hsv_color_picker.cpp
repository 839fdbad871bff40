/*
 * Combines a saturation and value area with hue and opacity sliders into one colour choice. The
 * state is four fractions from 0 to 1, and every change goes through setComponents, which clamps
 * and stores them, calls refresh to bring all child widgets in line, and then emits colorChanged
 * if needed. Keeping the fractions instead of a QColor preserves the hue while the colour is grey
 * or black.
 */
#include "ui/groups/hsv_color_picker.h"

#include "ui/groups/color_channel_slider.h"
#include "ui/groups/saturation_value_area.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr int areaHeight = 170;

// The remainder folds a full turn back to 0: 0.5 gives 180, while 0.999 gives 359.64, which rounds
// to 360 and shows as 0.
int degrees(qreal hue)
{
    return qRound(hue * 360) % 360;
}

int percent(qreal fraction)
{
    return qRound(fraction * 100);
}

QLabel *valueLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #e6e6e6; font-family: monospace;"));
    return label;
}

} // namespace

HsvColorPicker::HsvColorPicker(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_area(new SaturationValueArea(this))
    , m_hueSlider(new ColorChannelSlider(ColorChannelSlider::Hue, this))
    , m_alphaSlider(new ColorChannelSlider(ColorChannelSlider::Alpha, this))
    , m_preview(new QLabel(this))
    , m_rgb(valueLabel(QStringLiteral("colorRgb"), this))
    , m_hsv(valueLabel(QStringLiteral("colorHsv"), this))
    , m_hsl(valueLabel(QStringLiteral("colorHsl"), this))
    , m_alphaText(valueLabel(QStringLiteral("colorAlpha"), this))
{
    setObjectName(QStringLiteral("hsvColorPicker"));
    setFixedWidth(pickerWidth);
    m_area->setObjectName(QStringLiteral("colorArea"));
    m_area->setFixedSize(pickerWidth, areaHeight);
    m_hueSlider->setObjectName(QStringLiteral("colorHueSlider"));
    m_alphaSlider->setObjectName(QStringLiteral("colorAlphaSlider"));
    m_preview->setObjectName(QStringLiteral("colorPreview"));
    m_preview->setFixedSize(48, 48);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_area);
    layout->addWidget(m_hueSlider);
    layout->addWidget(m_alphaSlider);
    auto *values = new QGridLayout;
    values->setHorizontalSpacing(12);
    values->setVerticalSpacing(2);
    values->addWidget(m_preview, 0, 0, 4, 1, Qt::AlignTop);
    values->addWidget(m_rgb, 0, 1);
    values->addWidget(m_hsv, 1, 1);
    values->addWidget(m_hsl, 2, 1);
    values->addWidget(m_alphaText, 3, 1);
    values->setColumnStretch(1, 1);
    layout->addLayout(values);

    // Each of the three handlers replaces only what its control sets and passes the other stored
    // fractions on unchanged, so dragging one control does not disturb the rest.
    connect(m_area, &SaturationValueArea::picked, this, [this](qreal saturation, qreal value) {
        setComponents(m_hue, saturation, value, m_alpha);
    });
    connect(m_hueSlider, &ColorChannelSlider::moved, this,
            [this](qreal hue) { setComponents(hue, m_saturation, m_value, m_alpha); });
    connect(m_alphaSlider, &ColorChannelSlider::moved, this,
            [this](qreal alpha) { setComponents(m_hue, m_saturation, m_value, alpha); });

    setColor(color);
    refresh();
}

// Hue 1.0 is the same red as 0.0, so it is folded to 0 here. m_hue itself keeps the 1.0, which
// lets the slider's handle stay at the right end.
QColor HsvColorPicker::color() const
{
    return QColor::fromHsvF(std::fmod(m_hue, 1.0), m_saturation, m_value, m_alpha);
}

void HsvColorPicker::setColor(const QColor &color)
{
    // For a colour without hue, such as grey, hsvHueF returns -1, which the clamp in setComponents
    // would turn into red.
    const QColor hsv = color.toHsv();
    // Grey has no hue: keep the one the user chose last.
    const qreal hue = hsv.hsvHueF() < 0 ? m_hue : hsv.hsvHueF();
    setComponents(hue, hsv.hsvSaturationF(), hsv.valueF(), hsv.alphaF());
}

void HsvColorPicker::setComponents(qreal hue, qreal saturation, qreal value, qreal alpha)
{
    const QColor before = color();
    // Must be taken before m_hue is overwritten. qFuzzyCompare is unreliable next to zero, so both
    // sides are shifted by 1.
    const bool hueMoved = !qFuzzyCompare(m_hue + 1, hue + 1);
    m_hue = std::clamp(hue, 0.0, 1.0);
    m_saturation = std::clamp(saturation, 0.0, 1.0);
    m_value = std::clamp(value, 0.0, 1.0);
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    // Refreshed before the signal, so listeners find the widgets already showing the new colour.
    refresh();
    // The hue is tested separately because color() can miss a move: going from 0 to 1 gives the
    // same red, yet it is reported.
    if (color() != before || hueMoved)
        emit colorChanged(color());
}

void HsvColorPicker::refresh()
{
    const QColor current = color();
    m_area->setHue(std::fmod(m_hue, 1.0));
    m_area->setSaturationValue(m_saturation, m_value);
    m_hueSlider->setPosition(m_hue);
    m_alphaSlider->setPosition(m_alpha);
    // Set after every change, as the strip fades in the current colour and not just in the current
    // hue.
    m_alphaSlider->setColor(current);

    m_preview->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4);"
                                            " border: 1px solid #555; border-radius: 6px;")
                                 .arg(current.red())
                                 .arg(current.green())
                                 .arg(current.blue())
                                 .arg(current.alpha()));
    m_rgb->setText(QStringLiteral("RGB  %1, %2, %3")
                       .arg(current.red())
                       .arg(current.green())
                       .arg(current.blue()));
    // arg replaces only a percent sign followed by a digit, so "%2%" becomes the number and a
    // literal percent sign.
    m_hsv->setText(QStringLiteral("HSV  %1°, %2%, %3%")
                       .arg(degrees(m_hue))
                       .arg(percent(m_saturation))
                       .arg(percent(m_value)));
    // HSL from the same hue; lightness and its saturation follow from HSV.
    const qreal lightness = m_value * (1 - m_saturation / 2);
    // With value 0.8 and saturation 0.5 the lightness is 0.8 * 0.75 = 0.6, and the saturation is
    // (0.8 - 0.6) / min(0.6, 0.4) = 0.5, shown as 50% and 60%. Black (lightness 0) and white
    // (lightness 1) would divide by zero, so they get 0.
    const qreal hslSaturation = (lightness <= 0 || lightness >= 1)
                                    ? 0.0
                                    : (m_value - lightness) / std::min(lightness, 1 - lightness);
    m_hsl->setText(QStringLiteral("HSL  %1°, %2%, %3%")
                       .arg(degrees(m_hue))
                       .arg(percent(hslSaturation))
                       .arg(percent(lightness)));
    m_alphaText->setText(QStringLiteral("A  %1%").arg(percent(m_alpha)));
}
