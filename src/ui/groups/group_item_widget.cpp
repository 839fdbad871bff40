/*
 * Shows one group as a row and turns mouse events on it into choosing, recolouring or renaming; a
 * tool button handles deletion. A press records which part was hit through partAt, and the release
 * acts on that part. A click on an editable name goes through the m_nameClick timer, so that a
 * double click can replace it with a rename. Choosing, renaming and deleting close the overlay
 * that holds the list, while recolouring opens another one. Changes to the group itself are left
 * to GroupEditor.
 */
#include "ui/groups/group_item_widget.h"

#include "async/start_owned.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/common/svg_icon.h"
#include "ui/groups/group_color_dialog.h"
#include "ui/groups/group_editor.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/overlay/overlays.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int circleSize = 24;
constexpr int recolourWidth = 800;
constexpr int recolourHeight = 500;

// A filled circle in one colour; paints only, clicks go to the entry.
class Dot : public QWidget
{
public:
    // The colour is fixed for the life of the dot; showing another one takes a new entry.
    Dot(quint32 color, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(circleSize, circleSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(m_color));
        // Inset by one pixel on each side so the smoothed edge is not clipped: the 24-pixel widget
        // holds a circle 22 across.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    quint32 m_color;
};

} // namespace

// m_group is declared ahead of m_circle and m_name, so it is set when they read the colour and the
// name; the parameter is empty or unspecified by then. The group must not be null.
GroupItemWidget::GroupItemWidget(GroupPtr group, bool editable, QWidget *parent)
    : QWidget(parent)
    , m_group(std::move(group))
    , m_editable(editable)
    , m_logic(findController<HostsLogic>())
    , m_circle(new Dot(m_group->color, this))
    , m_name(new QLabel(m_group->name, this))
    , m_hostCount(new QLabel(this))
{
    setObjectName(QStringLiteral("groupItem"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    m_circle->setObjectName(QStringLiteral("groupCircle"));
    m_name->setObjectName(QStringLiteral("groupName"));
    m_name->setStyleSheet(QStringLiteral("color: #f0f0f0; font-size: 15px; font-weight: 600;"));
    // Group names are typed by the user; without this the label could take one that looks like
    // markup for rich text.
    m_name->setTextFormat(Qt::PlainText);
    // Long names are cut with an ellipsis instead of widening the list.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setMinimumWidth(40);
    // The layout decides the label's width, so the label's own resize, not the entry's, is the
    // moment to cut the name again.
    m_name->installEventFilter(this);
    m_hostCount->setObjectName(QStringLiteral("groupHostCount"));
    m_hostCount->setStyleSheet(QStringLiteral("color: #9aa3ad; font-size: 12px;"));

    // A group without a uuid shows the count carried in its record. For any other the store is
    // asked for the current number, and a missing store gives 0.
    int count = m_group->hostCount;
    if (!m_group->uuid.isEmpty()) {
        const HostStorage *storage = findController<HostStorage>();
        count = storage ? storage->getGroupsHostCount(m_group->uuid) : 0;
    }
    m_hostCount->setText(i18n(QStringLiteral("主机数量")) + QStringLiteral(": ") +
                         QString::number(count));

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_hostCount);
    texts->setStretch(0, 1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(14);
    layout->addWidget(m_circle);
    layout->addLayout(texts, 1);

    // Without this block m_delete stays null, so deleteButton() returns nullptr for entries that
    // are not editable.
    if (m_editable) {
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("groupDelete"));
        m_delete->setIcon(SvgIcon::icon(QStringLiteral("delete"), 18, QColor(0x9aa3ad)));
        m_delete->setIconSize(QSize(18, 18));
        m_delete->setAutoRaise(true);
        m_delete->setCursor(Qt::PointingHandCursor);
        m_delete->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"
                                               "QToolButton:hover { background: "
                                               "rgba(255,255,255,0.08); border-radius: 6px; }"));
        layout->addWidget(m_delete);
        connect(m_delete, &QToolButton::clicked, this, &GroupItemWidget::remove);
    }

    // The wait equals the platform's double-click interval, so when it runs out no second click
    // can follow and the single click is carried out. The timer is a member and dies with the
    // entry, so it cannot fire for a deleted one.
    m_nameClick.setSingleShot(true);
    m_nameClick.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    connect(&m_nameClick, &QTimer::timeout, this, &GroupItemWidget::choose);
}

bool GroupItemWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and then passed on, so the label still handles its own resize.
    if (watched == m_name && event->type() == QEvent::Resize)
        elideName();
    return QWidget::eventFilter(watched, event);
}

void GroupItemWidget::elideName()
{
    // Cut from the full group name, not from the text on show, so a label that grows again gets
    // its letters back. The tooltip is set only while something is cut off.
    const QString shown =
        m_name->fontMetrics().elidedText(m_group->name, Qt::ElideRight, m_name->width());
    if (shown != m_name->text())
        m_name->setText(shown);
    m_name->setToolTip(shown == m_group->name ? QString() : m_group->name);
}

void GroupItemWidget::paintEvent(QPaintEvent *)
{
    // Without the pointer over it the entry paints nothing, and the list's backdrop shows through.
    if (!m_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void GroupItemWidget::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void GroupItemWidget::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// Takes a position in the entry's coordinates. The circle and the label are direct children of the
// entry, so their geometry() can be compared with it as it is.
GroupItemWidget::Part GroupItemWidget::partAt(const QPoint &position) const
{
    // Not editable: circle and name are just part of the entry.
    if (!m_editable)
        return Part::Entry;
    if (m_circle->geometry().contains(position))
        return Part::Circle;
    // The name's text, not the blank the label spans after it.
    const QRect label = m_name->geometry();
    // With a label 200 wide and a text 60 wide, a click 100 to the right of the label's start is
    // on the entry, not on the name. The lower of the two is used so the area never extends past
    // the label.
    const int textWidth =
        std::min(label.width(), m_name->fontMetrics().horizontalAdvance(m_name->text()));
    if (QRect(label.topLeft(), QSize(textWidth, label.height())).contains(position))
        return Part::Name;
    return Part::Entry;
}

void GroupItemWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_pressedPart = partAt(event->position().toPoint());
    event->accept();
}

void GroupItemWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release without a recorded press is passed on; this is also how the release after a rename
    // double click is dropped.
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    event->accept();
    // A press that was dragged off the entry is no click.
    if (!rect().contains(event->position().toPoint()))
        return;
    // The part comes from the press, not the release: pressing on the circle and letting go
    // elsewhere on the entry still recolours.
    switch (m_pressedPart) {
    case Part::Circle:
        recolour();
        break;
    case Part::Name:
        // Wait: this may be the first half of a double click (rename).
        m_nameClick.start();
        break;
    case Part::Entry:
        choose();
        break;
    }
}

// Qt sends this in place of the second press. On a name the sequence is press, release (timer
// starts), double click (timer stops, rename runs), release (ignored).
void GroupItemWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    const Part part = partAt(event->position().toPoint());
    if (part == Part::Name) {
        // Rename instead of the pending click; the release that ends the
        // double click must not count as a click either.
        m_nameClick.stop();
        m_pressed = false;
        rename();
        return;
    }
    // Elsewhere the second press of a double click is an ordinary press.
    m_pressed = true;
    m_pressedPart = part;
}

void GroupItemWidget::choose()
{
    qCInfo(lcUi) << "GroupItemWidget clicked";
    // m_logic is a QPointer, so it turns null if the logic is destroyed while the list is open;
    // the click then only closes the list.
    if (m_logic)
        m_logic->filterGroup(m_group->uuid);
    closeOwnOverlay(this);
}

void GroupItemWidget::recolour()
{
    showOverlay(this, new GroupColorDialog(m_group), recolourHeight, true, recolourWidth);
}

void GroupItemWidget::rename()
{
    closeOwnOverlay(this);
    // The list closes with the overlay; the rename asks on its own and belongs
    // to the application, not to this entry.
    startOwned(QCoreApplication::instance(), GroupEditor::rename(m_group),
               QStringLiteral("rename group"));
}

void GroupItemWidget::remove()
{
    // Taken before the overlay closes, while the entry still sits in its window; the question
    // needs a parent that outlasts the list.
    QWidget *dialogParent = window();
    closeOwnOverlay(this);
    GroupEditor::confirmDelete(m_group, dialogParent);
}
