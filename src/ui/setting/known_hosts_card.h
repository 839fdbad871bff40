#pragma once

#include "ui/setting/setting_card.h"

class KnownHostsModel;
class QCheckBox;
class QPushButton;
class QTableView;

// "已知主机": the remembered host keys (remove one; trust the key a host
// presented when its last connection was refused for a changed key) and
// whether a host seen for the first time is asked about before its key is
// remembered.
class KnownHostsCard : public SettingCard
{
    Q_OBJECT
public:
    // path: the known-hosts file (KnownHosts::defaultPath() when empty).
    explicit KnownHostsCard(QWidget *parent = nullptr, const QString &path = {});

    KnownHostsModel *model() const { return m_model; }
    // Reads the file again, keeping the selected host selected.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    int selectedRow() const;
    void updateButtons();
    void removeSelected();
    void trustSelected();

    KnownHostsModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QCheckBox *m_ask = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_trust = nullptr;
};
