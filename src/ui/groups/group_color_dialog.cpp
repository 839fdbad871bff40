/*
 * Lets the user pick a new colour for one group and hands it over only on confirmation. The
 * picker's signal updates m_chosen while the stored group stays as it is. cancel just closes the
 * overlay; confirm closes it and then passes the group and the colour to GroupEditor::recolour,
 * which does the storing.
 */
#include "ui/groups/group_color_dialog.h"

#include "core/logging.h"
#include "core/translator.h"
#include "ui/groups/group_editor.h"
#include "ui/groups/hsv_color_picker.h"
#include "ui/overlay/overlays.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// m_group is declared before m_chosen and m_picker, so it is already set when they read the
// group's colour; the parameter has been moved from by then. fromRgba keeps the alpha byte, which
// QColor's plain QRgb constructor would drop.
GroupColorDialog::GroupColorDialog(GroupPtr group, QWidget *parent)
    : QWidget(parent)
    , m_group(std::move(group))
    , m_chosen(m_group->color)
    , m_picker(new HsvColorPicker(QColor::fromRgba(m_group->color), this))
    , m_cancel(new QPushButton(i18n(QStringLiteral("取消")), this))
    , m_ok(new QPushButton(i18n(QStringLiteral("确定")), this))
{
    setObjectName(QStringLiteral("groupColorDialog"));
    auto *title = new QLabel(i18n(QStringLiteral("重设分组颜色")), this);
    title->setObjectName(QStringLiteral("groupColorTitle"));
    title->setStyleSheet(QStringLiteral("color: #2196F3; font-size: 18px; font-weight: 600;"));
    m_cancel->setObjectName(QStringLiteral("groupColorCancel"));
    m_ok->setObjectName(QStringLiteral("groupColorOk"));
    // Both buttons get the same sheet. The groupColorOk rules match only the button with that
    // object name, so changing the name loses its blue.
    const QString buttons = QStringLiteral(
        "QPushButton { color: #e6e6e6; background: #2a2f36; border: none; border-radius: 6px;"
        "  padding: 8px 22px; }"
        "QPushButton:hover { background: #353b44; }"
        "QPushButton#groupColorOk { background: #1e88e5; }"
        "QPushButton#groupColorOk:hover { background: #2196f3; }");
    m_cancel->setStyleSheet(buttons);
    m_ok->setStyleSheet(buttons);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_ok->setCursor(Qt::PointingHandCursor);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_cancel);
    buttonRow->addWidget(m_ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(18);
    layout->addWidget(title);
    layout->addWidget(m_picker, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addLayout(buttonRow);

    connect(m_picker, &HsvColorPicker::colorChanged, this,
            [this](const QColor &color) { m_chosen = color.rgba(); });
    connect(m_cancel, &QPushButton::clicked, this, &GroupColorDialog::cancel);
    connect(m_ok, &QPushButton::clicked, this, &GroupColorDialog::confirm);
}

void GroupColorDialog::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void GroupColorDialog::cancel()
{
    closeOwnOverlay(this);
}

void GroupColorDialog::confirm()
{
    qCInfo(lcUi) << "group recoloured:" << m_group->name
                 << QColor::fromRgba(m_chosen).name(QColor::HexArgb);
    // Copied to locals first, so that nothing after closeOwnOverlay reads a member of the closing
    // dialog.
    const GroupPtr group = m_group;
    const quint32 color = m_chosen;
    closeOwnOverlay(this);
    GroupEditor::recolour(group, color);
}
