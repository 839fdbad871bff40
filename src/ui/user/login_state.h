#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

class HostStorage;
class TextController;

// The login form's state: the two fields (kept for the whole run, whatever
// the outcome of an attempt) and the attempt itself.
class LoginState : public QObject
{
    Q_OBJECT
public:
    explicit LoginState(QObject *parent = nullptr);

    TextController *userName() const { return m_userName; }
    TextController *password() const { return m_password; }

    // Sends both fields, trimmed, as they are: an empty field is the
    // server's to refuse.
    void login();
    // The in-app form for a new account (name, e-mail, password twice),
    // posted to the server's /user/register; a server with registration
    // closed says so. A made account's name goes into the login field.
    void registerAccount();

signals:
    // After the reply was handled (or the request failed).
    void attemptFinished();

private:
    QCoro::Task<> registerFlow();
    void applyReply(const QJsonValue &body);
    // Keeps the login; the local records now belong to that account.
    void keep(const QString &token, const QJsonObject &user);
    // The records here were synced with another account: asked what becomes
    // of them before the login is kept, so nothing of one account is ever
    // uploaded into another unasked.
    void askAccountSwitch(const QString &previous, const QString &token, const QJsonObject &user);

    TextController *m_userName;
    TextController *m_password;
    QPointer<HostStorage> m_hostStorage;
};
