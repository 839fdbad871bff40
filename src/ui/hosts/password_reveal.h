#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class QAction;
class QLineEdit;

// The eye and copy buttons inside a saved password's field: show the
// password, or put it on the clipboard, after the master password when one
// is set (someone at an unattended, unlocked screen must not read it off).
class PasswordReveal : public QObject
{
    Q_OBJECT
public:
    // Owned by the field.
    static PasswordReveal *attach(QLineEdit *field);

    QAction *revealAction() const { return m_reveal; }
    QAction *copyAction() const { return m_copy; }

private:
    explicit PasswordReveal(QLineEdit *field);
    QCoro::Task<> toggle();
    QCoro::Task<> copy();
    QCoro::Task<bool> allowed();

    QPointer<QLineEdit> m_field;
    QAction *m_reveal = nullptr;
    QAction *m_copy = nullptr;
    bool m_asking = false;
};
