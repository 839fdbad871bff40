/*
 * Presents the stored commands as a flat list that keeps no copy: rowCount and data ask the
 * storage on each call, and its change signal becomes a model reset.
 */
#include "ui/codes/command_list_model.h"

#include "core/host_storage.h"

CommandListModel::CommandListModel(HostStorage *storage, QObject *parent)
    : QAbstractListModel(parent)
    , m_storage(storage)
{
    // Saves replace records in place and deletes shift rows; the list is
    // short, so every change is a reset.
    if (storage)
        connect(storage, &HostStorage::commandsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
}

int CommandListModel::rowCount(const QModelIndex &parent) const
{
    // List rows have no children, so a valid parent counts 0. The QPointer turns null when the
    // storage is destroyed, which leaves an empty model.
    return parent.isValid() || !m_storage ? 0 : int(m_storage->commands().size());
}

CommandPtr CommandListModel::command(int row) const
{
    return m_storage ? m_storage->commands().value(row) : nullptr;
}

QVariant CommandListModel::data(const QModelIndex &index, int role) const
{
    const CommandPtr c = command(index.row());
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return c->name;
    case StatementRole:
        return c->statement;
    default:
        return {};
    }
}
