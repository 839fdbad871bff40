#pragma once

#include <QWidget>

class BoundLineEdit;
class HostsLogic;
class HostsState;
class QCheckBox;
class QComboBox;
class QPushButton;
class TextController;

// The quick-connect and edit form of the hosts page. Fields flow left to
// right and wrap; which of them are shown follows the form's state: all
// fields once an address is typed (or while editing), the password or the
// key button by login method, the group chooser only when groups exist, the jump-host chooser only
// when other hosts are saved, and
// the connect buttons or the edit buttons by mode. Hidden fields keep their
// text.
class HostForm : public QWidget
{
    Q_OBJECT
public:
    explicit HostForm(HostsLogic *logic, QWidget *parent = nullptr);

    BoundLineEdit *addressField() const { return m_address; }
    BoundLineEdit *usernameField() const { return m_username; }
    BoundLineEdit *passwordField() const { return m_password; }
    BoundLineEdit *nameField() const { return m_name; }
    BoundLineEdit *portField() const { return m_port; }
    BoundLineEdit *remarkField() const { return m_remark; }
    BoundLineEdit *environmentField() const { return m_environment; }
    BoundLineEdit *startupCommandField() const { return m_startupCommand; }
    QComboBox *authChooser() const { return m_authChooser; }
    // "Ungrouped" first, then the groups oldest first (item data: uuid).
    QComboBox *groupChooser() const { return m_groupChooser; }
    // The saved hosts to connect through, "none" first (item data: uuid).
    QComboBox *jumpChooser() const { return m_jumpChooser; }
    QComboBox *logChooser() const { return m_logChooser; }
    QPushButton *keyButton() const { return m_keyButton; }
    // Opens the tunnel settings (port forwards, agent, X11) in an overlay.
    QPushButton *tunnelsButton() const { return m_tunnels; }
    // "Keep the password on this computer": the host syncs without it.
    QCheckBox *keepSecretLocalBox() const { return m_keepSecretLocal; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *connectAndSaveButton() const { return m_connectAndSave; }
    QPushButton *syncButton() const { return m_sync; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *quitEditButton() const { return m_quitEdit; }

    // The login-method labels in chooser order; the position is the authType.
    static QStringList authLabels();

signals:
    // The cloud-sync button was pressed.
    void syncRequested();

private:
    BoundLineEdit *addField(TextController *controller, const QString &objectName);
    QPushButton *addButton(const QString &objectName);
    void onAddressChanged(const QString &text);
    void onReturnPressed();
    void openKeyList();
    void openTunnels();
    void updateTunnelsButton();
    void rebuildGroups();
    void rebuildJumpHosts();
    void selectJumpHost();
    void selectAuthLabel();
    void selectGroup();
    void updateKeyButton();
    void updateVisibility();
    void retranslate();

    HostsLogic *m_logic;
    HostsState *m_state;
    BoundLineEdit *m_address;
    BoundLineEdit *m_username;
    QWidget *m_credentialSlot;
    BoundLineEdit *m_password;
    QPushButton *m_keyButton;
    BoundLineEdit *m_name;
    QComboBox *m_authChooser;
    QComboBox *m_groupChooser;
    bool m_hasGroups = false;
    QComboBox *m_jumpChooser;
    QComboBox *m_logChooser;
    BoundLineEdit *m_port;
    BoundLineEdit *m_remark;
    BoundLineEdit *m_environment;
    BoundLineEdit *m_startupCommand;
    QPushButton *m_tunnels;
    QCheckBox *m_keepSecretLocal;
    QPushButton *m_connect;
    QPushButton *m_connectAndSave;
    QPushButton *m_sync;
    QPushButton *m_save;
    QPushButton *m_quitEdit;
};
