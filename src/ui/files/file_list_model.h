#pragma once

#include "ui/files/file_model.h"

#include <QAbstractListModel>
#include <QList>

// The rows of one remote folder. Replaced whole by each listing, so a
// folder of 10,000 entries costs one reset and nothing until it is painted.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        IconNameRole = Qt::UserRole + 1,
        IconColorRole,
        IsFolderRole,
        // The columns beside the name, as shown ("" when unknown).
        SizeTextRole,
        ModifiedTextRole,
        PermissionsTextRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Rows can be dragged out (the list fetches them first) and the list
    // takes drops, so the empty part accepts them too.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    void setFiles(QList<FileModel> files);
    const QList<FileModel> &files() const { return m_files; }
    // The row of an entry name, -1 when absent.
    int rowOf(const QString &name) const;

private:
    QList<FileModel> m_files;
};
