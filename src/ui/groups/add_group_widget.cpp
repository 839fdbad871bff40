/*
 * Collects a name and a colour and hands them to GroupEditor. The button and Enter in the name
 * field both run add(), and a success starts a timer that ends in closeIfOnTop(). The picker
 * reports each choice through a callback that writes m_selectedColor, so add() takes the colour
 * from this widget and never asks the picker.
 */
#include "ui/groups/add_group_widget.h"

#include "core/logging.h"
#include "core/translator.h"
#include "ui/groups/color_picker_widget.h"
#include "ui/groups/group_editor.h"
#include "ui/overlay/overlays.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The initialisers depend on the order of the fields in the header: m_selectedColor is declared
// before m_colors, so its default is set when the picker receives it as the initial colour.
// Declared after it, the picker would start from an uninitialised value.
AddGroupWidget::AddGroupWidget(const QColor &backgroundColor, QWidget *parent)
    : QWidget(parent)
    , m_backgroundColor(backgroundColor)
    , m_name(new QLineEdit(this))
    , m_colors(new ColorPickerWidget(
          m_selectedColor,
          [this](quint32 color) {
              // The picker is a child of this dialog and calls back on clicks, so the captured
              // pointer is alive whenever this runs.
              m_selectedColor = color;
              qCInfo(lcUi) << "group colour chosen:"
                           << QColor::fromRgba(color).name(QColor::HexArgb);
          },
          this))
    , m_add(new QPushButton(i18n(QStringLiteral("新增")), this))
{
    setObjectName(QStringLiteral("addGroupWidget"));
    auto *title = new QLabel(i18n(QStringLiteral("新增分组")), this);
    title->setObjectName(QStringLiteral("addGroupTitle"));
    title->setStyleSheet(QStringLiteral("color: #f0f0f0; font-size: 18px; font-weight: 600;"));

    m_name->setObjectName(QStringLiteral("addGroupName"));
    m_name->setPlaceholderText(i18n(QStringLiteral("分组名称")));
    m_name->setFixedSize(260, 35);
    m_name->setStyleSheet(
        QStringLiteral("QLineEdit { background: #1d2126; color: #e6e6e6; border: 1px solid "
                       "#2c3138; border-radius: 6px; padding: 0 10px; }"
                       "QLineEdit:focus { border-color: #3d7bd9; }"));
    m_colors->setObjectName(QStringLiteral("addGroupColors"));
    m_add->setObjectName(QStringLiteral("addGroupSubmit"));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #1e88e5; border: none;"
                       " border-radius: 6px; padding: 8px 22px; }"
                       "QPushButton:hover { background: #2196f3; }"));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_add);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 24, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(m_name);
    layout->addWidget(m_colors);
    // Takes up the spare height, keeping the button row at the bottom edge.
    layout->addStretch(1);
    layout->addLayout(buttonRow);

    connect(m_add, &QPushButton::clicked, this, &AddGroupWidget::add);
    connect(m_name, &QLineEdit::returnPressed, this, &AddGroupWidget::add);
}

void AddGroupWidget::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_backgroundColor);
}

void AddGroupWidget::add()
{
    // On failure the dialog stays open with name and colour as entered, ready for another try.
    if (!GroupEditor::add(m_name->text(), m_selectedColor))
        return;
    // Passing this as the context ties the timer to the dialog: if it is destroyed within the 2000
    // ms, the call is dropped instead of reaching a dead object.
    QTimer::singleShot(closeDelayMs, this, &AddGroupWidget::closeIfOnTop);
}

void AddGroupWidget::closeIfOnTop()
{
    // Only this dialog, and only while nothing was opened over it: the user
    // may have moved on in the meantime.
    if (isTopmostOverlay(this))
        closeOwnOverlay(this);
}
