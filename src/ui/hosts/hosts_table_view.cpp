/*
 * Shows the saved hosts as rows and turns mouse and keyboard input into calls on HostsLogic. Data
 * goes one way: feedModel copies hosts, groups, ping times and sync marks into the model, once at
 * the start and again on each change signal, and the item delegate works from the model. Clicks
 * and keys are resolved to a row number, which HostsLogic receives as an index into the same shown
 * list. Hover and current row are repainted as strips across all columns, and a timer turns the
 * sync ring while the model reports a sync.
 */
#include "ui/hosts/hosts_table_view.h"

#include "cloud/cloud_sync.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/dialogs/message_box.h"
#include "ui/hosts/host_item_delegate.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_state.h"
#include "ui/hosts/hosts_table_model.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

HostsTableView::HostsTableView(HostsLogic *logic, QWidget *parent)
    : QTableView(parent)
    , m_logic(logic)
    , m_model(new HostsTableModel(this))
    , m_spinTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("hostsTable"));
    feedModel();
    setModel(m_model);
    setItemDelegate(new HostItemDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Hidden headers still set the geometry. Rows must stay at exactly hostRowHeight, because the
    // repaint strips of the hovered and current row are computed with that constant.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(hostRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The keyboard works the rows too: arrows move the current row, Enter
    // opens it, Delete asks to delete it, F2 edits it.
    setFocusPolicy(Qt::StrongFocus);
    // applyColumnWidths makes the columns add up to the viewport width, so there is nothing to
    // scroll to sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(hostRowHeight / 2);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    viewport()->setAutoFillBackground(false);

    // 12 degrees every 40 ms is 30 ticks for a full turn, or 1.2 seconds.
    m_spinTimer->setInterval(40);
    connect(m_spinTimer, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 12) % 360;
        // rowAt gives -1 where no row lies. With three rows in a viewport 400 high, rowAt(399) is
        // -1 and the loop ends at the last row, 2. With no rows it runs from 0 to -1, so not at
        // all.
        const int top = rowAt(0);
        const int bottom = rowAt(viewport()->height() - 1);
        const int last = bottom < 0 ? m_model->rowCount() - 1 : bottom;
        for (int row = qMax(0, top); row <= last; ++row) {
            if (m_model->syncStatus(row) == 2)
                update(m_model->index(row, HostsTableModel::SyncColumn));
        }
    });
    // After a reset the row numbers may stand for other hosts, so the hover is dropped until the
    // mouse moves again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        setHoveredRow(-1);
        updateSpinner();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, &HostsTableView::updateSpinner);
    // The model was filled before the two connections above existed, so a sync already in flight
    // is picked up here.
    updateSpinner();
}

void HostsTableView::feedModel()
{
    // The lambdas capture these locals instead of the view, and the model is the context object of
    // every connection, so the connections end with the model.
    HostsTableModel *model = m_model;
    HostsLogic *logic = m_logic;
    HostsState *state = logic->state();
    HostStorage *storage = logic->hostStorage();
    // Cloud sync is optional: the pointer stays null when none is registered, and turns null if
    // the object is destroyed later. Each use below tests it first.
    QPointer<CloudSync> sync;
    if (ControllerRegistry::instance().isRegistered<CloudSync>())
        sync = findController<CloudSync>();

    // The sync marks are collected anew with each list, since setHosts takes both together and its
    // default is an empty set. Passing the list alone would lose the marks of requests still
    // running.
    auto showHosts = [model, logic, sync] {
        const QList<SSHAccountPtr> &shown = logic->shownHosts();
        QSet<QString> syncing;
        for (const SSHAccountPtr &host : shown) {
            if (sync && sync->isSyncing(host->uuid))
                syncing.insert(host->uuid);
        }
        model->setHosts(shown, std::move(syncing));
    };
    showHosts();
    connect(state, &HostsState::searchResultChanged, model, showHosts);
    model->setPingTimes(state->pingTimes());
    connect(state, &HostsState::pingTimesChanged, model,
            [model, state] { model->setPingTimes(state->pingTimes()); });
    model->setTcpPinged(state->tcpPinged());
    connect(state, &HostsState::pingMethodsChanged, model,
            [model, state] { model->setTcpPinged(state->tcpPinged()); });
    if (storage) {
        connect(storage, &HostStorage::hostsChanged, model, showHosts);
        model->setGroups(storage->groups());
        connect(storage, &HostStorage::groupsChanged, model,
                [model, storage] { model->setGroups(storage->groups()); });
    }
    if (sync) {
        // The signal carries only a uuid, so whether the sync began or ended is asked for here.
        connect(sync, &CloudSync::syncingChanged, model, [model, sync](const QString &uuid) {
            model->setSyncing(uuid, sync && sync->isSyncing(uuid));
        });
    }
}

// One share for each column of HostsTableModel::Column, in that order; the 3 belongs to
// LastTimeColumn. A new column needs an entry here as well.
QList<int> HostsTableView::columnShares()
{
    return {2, 2, 2, 2, 2, 3, 2, 2};
}

bool HostsTableView::isSpinning() const
{
    return m_spinTimer->isActive();
}

// Can be called at any time: starting a running timer only restarts its interval, and stopping an
// idle one does nothing. The angle is kept, so the ring goes on from where it stopped.
void HostsTableView::updateSpinner()
{
    if (m_model->anySyncing())
        m_spinTimer->start();
    else
        m_spinTimer->stop();
}

// The shares add up to 17. At a width of 1000, a share of 2 gives 117 and the share of 3 gives
// 176; the first seven columns use 878 and the last gets 122.
void HostsTableView::applyColumnWidths()
{
    const QList<int> shares = columnShares();
    int total = 0;
    for (int share : shares)
        total += share;
    const int width = viewport()->width();
    int used = 0;
    for (int column = 0; column < shares.size(); ++column) {
        // The last column takes what rounding left over.
        const int w = column + 1 == shares.size() ? width - used : width * shares[column] / total;
        setColumnWidth(column, w);
        used += w;
    }
    emit viewportWidthChanged(width);
}

void HostsTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    applyColumnWidths();
}

// Moves within one row return early, so they cause no repaint. Otherwise just the old and the new
// row are updated; -1 stands for no row and has no strip.
void HostsTableView::setHoveredRow(int row)
{
    if (row == m_hoveredRow)
        return;
    const int old = m_hoveredRow;
    m_hoveredRow = row;
    const int width = viewport()->width();
    if (old >= 0)
        viewport()->update(QRect(0, rowViewportPosition(old), width, hostRowHeight));
    if (row >= 0)
        viewport()->update(QRect(0, rowViewportPosition(row), width, hostRowHeight));
}

void HostsTableView::mouseMoveEvent(QMouseEvent *event)
{
    // Below the last row rowAt gives -1, which clears the hover.
    setHoveredRow(rowAt(event->position().toPoint().y()));
    QTableView::mouseMoveEvent(event);
}

void HostsTableView::leaveEvent(QEvent *event)
{
    setHoveredRow(-1);
    QTableView::leaveEvent(event);
}

bool HostsTableView::onActionIcon(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != HostsTableModel::ActionsColumn)
        return false;
    const QRect cell = visualRect(index);
    return HostItemDelegate::editIconRect(cell).contains(pos) ||
           HostItemDelegate::deleteIconRect(cell).contains(pos);
}

// The icons act on the press and return before the current row is changed. A press elsewhere in
// the actions cell falls through and selects the row like any other cell. The base handler is not
// called.
void HostsTableView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (event->button() == Qt::LeftButton && index.isValid() &&
        index.column() == HostsTableModel::ActionsColumn) {
        const QRect cell = visualRect(index);
        if (HostItemDelegate::editIconRect(cell).contains(pos)) {
            m_logic->editModel(index.row());
            event->accept();
            return;
        }
        if (HostItemDelegate::deleteIconRect(cell).contains(pos)) {
            confirmDelete(index.row());
            event->accept();
            return;
        }
    }
    // A single click on a row opens nothing; it makes the row the one the
    // keyboard works on.
    if (event->button() == Qt::LeftButton && index.isValid())
        setCurrentIndex(m_model->index(index.row(), 0));
    event->accept();
}

int HostsTableView::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void HostsTableView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentRow();
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int count = m_model->rowCount();
        // An empty table would give qBound an upper limit of -1, below its lower one.
        if (count == 0)
            break;
        const int step = event->key() == Qt::Key_Up ? -1 : 1;
        // With five rows and none current, Down starts at row 0 and Up at row 4. From row 4, Down
        // gives qBound(0, 5, 4), which is 4: the ends stop the movement, it does not wrap.
        const int next = row < 0 ? (step > 0 ? 0 : count - 1) : qBound(0, row + step, count - 1);
        setCurrentIndex(m_model->index(next, 0));
        scrollTo(currentIndex());
        event->accept();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (row >= 0) {
            m_logic->addTermExist(row);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (row >= 0) {
            confirmDelete(row);
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        if (row >= 0) {
            m_logic->editModel(row);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    // Reached by other keys, and by the keys above when there is no row for them to work on.
    QTableView::keyPressEvent(event);
}

void HostsTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // The whole row shows as current, not one cell.
    const int width = viewport()->width();
    // Either index may be invalid, as previous is when no row was current before.
    for (const QModelIndex &index : {previous, current}) {
        if (index.isValid())
            viewport()->update(QRect(0, rowViewportPosition(index.row()), width, hostRowHeight));
    }
}

void HostsTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void HostsTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// Qt sends this event in place of the second press, so the first press has already made the row
// current or run the icon's action.
void HostsTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    event->accept();
    // The icons are buttons of their own: a quick second click on one is
    // not a request to open the host.
    if (event->button() != Qt::LeftButton || !index.isValid() || onActionIcon(pos))
        return;
    m_logic->addTermExist(index.row());
}

// The answer arrives later in a callback, so the row number counts only for wording the question.
// What is kept is the uuid, and a guarded pointer in case the view is destroyed before the answer.
// A row without a host asks nothing.
void HostsTableView::confirmDelete(int row)
{
    const SSHAccountPtr host = m_model->hostAt(row);
    if (!host)
        return;
    const QString message = i18n(QStringLiteral("确定要删除主机吗")) + QStringLiteral(" [") +
                            m_model->hostName(row) + i18n(QStringLiteral("] ？\n")) +
                            i18n(QStringLiteral("该操作无法恢复"));
    QPointer<HostsTableView> self(this);
    const QString uuid = host->uuid;
    MessageBox::confirm(
        this, i18n(QStringLiteral("删除主机")), message, i18n(QStringLiteral("不删除")),
        i18n(QStringLiteral("确定")), [self, uuid](MessageBox::Answer answer) {
            qCInfo(lcUi) << "delete host dialog:" << (answer == MessageBox::Ok ? "ok" : "cancel");
            if (!self || answer != MessageBox::Ok)
                return;
            // The shown list may have changed while the question was open:
            // delete the host that was asked about, wherever it is now.
            const QList<SSHAccountPtr> &shown = self->m_logic->shownHosts();
            // If the host was at row 3 and a search has since moved it to row 0, removeAccount
            // gets 0. If it is no longer shown, the loop finds nothing and no host is deleted.
            for (int i = 0; i < shown.size(); ++i) {
                if (shown.at(i)->uuid == uuid) {
                    self->m_logic->removeAccount(i);
                    return;
                }
            }
        });
}
