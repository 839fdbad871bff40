#pragma once

#include "core/secure_item.h"

#include <QWidget>

class HostsLogic;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The key list shown in an overlay from the host form's key button: import
// a new key, or choose or delete a stored one. One entry per stored key,
// newest first, rebuilt whenever the stored keys change.
class SecureListPage : public QWidget
{
    Q_OBJECT
public:
    explicit SecureListPage(QWidget *parent = nullptr);

    // Opens the add dialog in an overlay over this list.
    void openAddSecure();
    // Makes key the form's key and closes the list.
    void chooseSecure(const SecureItemPtr &key);
    // Closes the list and asks before removing key from the store.
    void deleteSecure(const SecureItemPtr &key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void retranslate();
    QWidget *makeEntry(const SecureItemPtr &key);

    HostsLogic *m_logic;
    QLabel *m_title;
    QPushButton *m_import;
    QWidget *m_entries;
    QVBoxLayout *m_entriesLayout;
};
