/*
 * Carries out the add, rename, recolour and delete of groups against HostStorage and tells the
 * user by toast when a name is refused or a write fails. Rename and delete first ask the user, and
 * the store can change while the question is open, so they look it up and check the group again
 * once the answer is there. Edits change the shared group record in place, stamp it with the
 * current time, raise its version and then pass it to storageGroup.
 */
#include "ui/groups/group_editor.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "ui/dialogs/message_box.h"

#include <QDateTime>

namespace {

void refuseEmptyName()
{
    Notices::showToastFail(i18n(QStringLiteral("输入不能为空")),
                           i18n(QStringLiteral("请检查您分组名称是否输入")));
}

void refuseUsedName()
{
    Notices::showToastFail(i18n(QStringLiteral("名称重复")),
                           i18n(QStringLiteral("该分组名称已存在，请更换")));
}

// The store keeps the change in memory even when the write fails; the user
// must know it will be gone after a restart.
void groupNotWritten()
{
    Notices::showToastFail(i18n(QStringLiteral("保存失败")),
                           i18n(QStringLiteral("分组未能写入本地存储")));
}

} // namespace

// A missing store or a null group gives false before groups() is searched, so callers need not
// test the group first.
bool GroupEditor::isStored(const GroupPtr &group)
{
    HostStorage *storage = findController<HostStorage>();
    return storage && group && storage->groups().contains(group);
}

GroupPtr GroupEditor::add(const QString &enteredName, quint32 color)
{
    HostStorage *storage = findController<HostStorage>();
    if (!storage)
        return nullptr;
    // Trimmed before both checks, so that " Web " is compared and stored as "Web" and a name of
    // blanks alone counts as empty.
    const QString name = enteredName.trimmed();
    if (name.isEmpty()) {
        refuseEmptyName();
        return nullptr;
    }
    if (storage->getGroupOne(name)) {
        refuseUsedName();
        return nullptr;
    }
    GroupPtr group = Group::create(name, color, 0);
    group->timestamp = QDateTime::currentMSecsSinceEpoch();
    group->isSyn = false;
    if (!storage->storageGroup(group)) {
        groupNotWritten();
        return nullptr;
    }
    Notices::showToastSuccess(i18n(QStringLiteral("添加成功")),
                              i18n(QStringLiteral("新的分组")) + i18n(QStringLiteral(":")) + name +
                                  i18n(QStringLiteral("已被添加")));
    return group;
}

// A coroutine: the by-value group lives in its frame, which keeps the record alive across the wait
// for the answer. The group must not be null, since its name is read before the question is asked.
QCoro::Task<> GroupEditor::rename(GroupPtr group)
{
    const QString title = i18n(QStringLiteral("分组修改"));
    const QString message = i18n(QStringLiteral("请输入新的分组名称"));
    QList<TextInputPrompt::Field> fields;
    fields.append(TextInputPrompt::Field{group->name, i18n(QStringLiteral("新的分组名称")), false});
    const std::optional<QStringList> entered =
        co_await TextInputPrompt::ask(title, message, fields);
    // No answer and an answer without fields both count as cancelled; this also protects the
    // first() below.
    if (!entered || entered->isEmpty()) {
        qCInfo(lcUi) << "group rename cancelled";
        co_return;
    }
    // Taken as typed: blanks around a group name are the user's choice here.
    const QString name = entered->first();
    qCInfo(lcUi) << "group rename to" << name;
    if (name.isEmpty()) {
        refuseEmptyName();
        co_return;
    }
    // Looked up only after the wait, so the checks below see the groups as they are now and not as
    // they were when the question opened.
    HostStorage *storage = findController<HostStorage>();
    if (!storage)
        co_return;
    if (storage->getGroupOne(name)) {
        refuseUsedName();
        co_return;
    }
    if (!storage->groups().contains(group)) {
        qCWarning(lcUi) << "group rename dropped: the group was changed or deleted meanwhile";
        co_return;
    }
    // The old name is saved before the record is overwritten, because the success notice shows
    // both.
    const QString oldName = group->name;
    group->name = name;
    group->timestamp = QDateTime::currentMSecsSinceEpoch();
    ++group->version;
    if (!storage->storageGroup(group)) {
        groupNotWritten();
        co_return;
    }
    Notices::showToastSuccess(i18n(QStringLiteral("修改成功")),
                              i18n(QStringLiteral("分组")) + QStringLiteral(": ") + oldName +
                                  QStringLiteral(" ") + i18n(QStringLiteral("已被更名为")) +
                                  QStringLiteral(": ") + name);
}

void GroupEditor::recolour(const GroupPtr &group, quint32 color)
{
    HostStorage *storage = findController<HostStorage>();
    if (!storage || !isStored(group)) {
        qCWarning(lcUi) << "group recolour dropped: the group was changed or deleted meanwhile";
        return;
    }
    // No comparison with the old colour: even the same colour gets a new timestamp and version.
    group->color = color;
    group->timestamp = QDateTime::currentMSecsSinceEpoch();
    ++group->version;
    if (!storage->storageGroup(group))
        groupNotWritten();
}

void GroupEditor::confirmDelete(GroupPtr group, QWidget *dialogParent)
{
    group->isSyn = true;
    group->timestamp = QDateTime::currentMSecsSinceEpoch();
    // A copy of the name as shown in the question. The record is shared, so a rename while the box
    // is open would change group->name but not this.
    const QString name = group->name;
    const QString text =
        i18n(QStringLiteral("确定要删除分组吗")) + QStringLiteral(" [") + name +
        i18n(QStringLiteral("] ？")) + i18n(QStringLiteral("删除后该分组下主机将移至默认分组")) +
        QStringLiteral("\n") + i18n(QStringLiteral("该操作无法恢复")) + QStringLiteral("！");
    // The callback owns copies of the group and the name, so it needs nothing from the entry that
    // asked. Any answer other than Ok ends it before the store is touched.
    MessageBox::confirm(
        dialogParent, i18n(QStringLiteral("删除分组")), text, i18n(QStringLiteral("不删除")),
        i18n(QStringLiteral("确定")), [group, name](MessageBox::Answer answer) {
            qCInfo(lcUi) << "delete group answer:" << (answer == MessageBox::Ok ? "ok" : "cancel");
            if (answer != MessageBox::Ok)
                return;
            HostStorage *storage = findController<HostStorage>();
            if (!storage)
                return;
            // The name asked about must still be this group: after a
            // rename elsewhere it could belong to another one.
            const GroupPtr current = storage->getGroupOne(name);
            // Compared by uuid, not by pointer: a record that was replaced but kept its uuid still
            // counts as the same group.
            if (!current || current->uuid != group->uuid) {
                qCInfo(lcUi) << "group to delete no longer exists";
                return;
            }
            // Success shows no toast; only a failed write is reported.
            if (!storage->deleteGroupByName(name))
                Notices::showToastFail(i18n(QStringLiteral("删除失败")),
                                       i18n(QStringLiteral("分组的删除未能写入本地存储")));
        });
}
