/*
 * Serves the rows of one listing to the view as text, icon names and colours, chosen by role.
 * setFiles swaps the whole list inside a model reset, and data formats a value only when it is
 * asked for, so no text is prepared beforehand.
 */
#include "ui/files/file_list_model.h"

#include <QDateTime>

int FileListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children, so only the invalid root index reports a count.
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index of another model or past the end, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FileModel &file = m_files.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return file.name;
    case Qt::ForegroundRole:
        return file.textColor();
    case IconNameRole:
        return FileModel::iconName(file.icon);
    case IconColorRole:
        return file.iconColor();
    case IsFolderRole:
        return file.isFolder();
    case SizeTextRole:
        // A folder's size is the server's directory block, not its content.
        return file.isFolder() ? QString() : FileModel::sizeText(file.size);
    case ModifiedTextRole:
        // A negative time counts as unknown; any other is shown in the local time zone.
        return file.modified < 0 ? QString()
                                 : QDateTime::fromSecsSinceEpoch(file.modified)
                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case PermissionsTextRole:
        return file.hasMode ? FileModel::permissionText(file.mode) : QString();
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void FileListModel::setFiles(QList<FileModel> files)
{
    // The reset clears the view's selection and current row, and row numbers taken before it may
    // name other entries afterwards.
    beginResetModel();
    m_files = std::move(files);
    endResetModel();
}

int FileListModel::rowOf(const QString &name) const
{
    for (int row = 0; row < m_files.size(); ++row) {
        if (m_files.at(row).name == name)
            return row;
    }
    return -1;
}
