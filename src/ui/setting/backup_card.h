#pragma once

#include "ui/setting/setting_card.h"

#include <QCoro/QCoroTask>

class QPushButton;

// "备份": everything local exported to one file sealed under a password the
// user gives, and such a file imported again (merged by uuid, with a report
// of what was added).
class BackupCard : public SettingCard
{
    Q_OBJECT
public:
    explicit BackupCard(QWidget *parent = nullptr);

private:
    QCoro::Task<> exportAll();
    QCoro::Task<> importFile();

    QPushButton *m_export = nullptr;
    QPushButton *m_import = nullptr;
    bool m_busy = false;
};
