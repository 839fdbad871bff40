#pragma once

#include "core/command.h"

#include <QAbstractListModel>
#include <QPointer>

class HostStorage;

// The stored commands, in the store's order; follows every change of the list.
class CommandListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        NameRole = Qt::UserRole + 1,
        StatementRole
    };

    explicit CommandListModel(HostStorage *storage, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    CommandPtr command(int row) const;

private:
    QPointer<HostStorage> m_storage;
};
