/*
 * Answers download requests over loopback TCP from a table of replies kept in memory. Each
 * connection gathers bytes until the request's header block is complete, then answer() logs the
 * request, looks up its path and builds the reply. The reply goes out at once or is parked in
 * m_waiting until release(). Call listen() before url(), since the port is known only then; files
 * can be added or removed later, because the table is read at each request.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// A tiny HTTP/1.1 peer on 127.0.0.1 for the client's downloads: answers HEAD
// and GET for the paths it was given (the query string is ignored), 404 for
// others, one request per connection. A held path answers only after
// release(), so a test can look at what shows while it waits.
class FileHost : public QObject
{
public:
    struct File
    {
        QByteArray body;
        QList<QByteArray> headers; // extra "Name: value" lines
        bool held = false;
    };

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    void close() { m_server.close(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void serve(const QString &path, File file) { m_files.insert(path, std::move(file)); }
    void remove(const QString &path) { m_files.remove(path); }
    // "HEAD /path" and "GET /path" in arrival order.
    QStringList requests;

    void release()
    {
        // The list is emptied before the answers run, so each one is sent once and a request held
        // later waits for the next release().
        const auto waiting = m_waiting;
        m_waiting.clear();
        for (const auto &answer : waiting)
            answer();
    }

    FileHost()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A request can arrive in several pieces. The buffer is shared with the lambda and
                // lives as long as the socket's connection to it.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    answer(socket, buffer->left(buffer->indexOf("\r\n")));
                    buffer->clear();
                });
            }
        });
    }

private:
    void answer(QTcpSocket *socket, const QByteArray &requestLine)
    {
        const QList<QByteArray> parts = requestLine.split(' ');
        const QByteArray method = parts.value(0);
        QString path = QString::fromUtf8(parts.value(1));
        path = path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size()
                                                            : path.indexOf(QLatin1Char('?')));
        requests.append(QString::fromUtf8(method) + QLatin1Char(' ') + path);
        // The client may hang up before release(); the guard then turns null and the parked answer
        // does nothing.
        QPointer<QTcpSocket> guard(socket);
        const auto found = m_files.constFind(path);
        QByteArray reply;
        if (found == m_files.constEnd()) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Cache-Control: max-age=86400\r\nConnection: close\r\n";
            for (const QByteArray &header : found->headers)
                reply += header + "\r\n";
            // HEAD gets the same length as GET but no body.
            reply += "Content-Length: " + QByteArray::number(found->body.size()) + "\r\n\r\n";
            if (method == "GET")
                reply += found->body;
        }
        auto send = [guard, reply] {
            if (!guard)
                return;
            guard->write(reply);
            // Closes only after the pending bytes are written, so the reply is not cut short.
            guard->disconnectFromHost();
        };
        if (found != m_files.constEnd() && found->held)
            m_waiting.append(send);
        else
            send();
    }

    QTcpServer m_server;
    QHash<QString, File> m_files;
    QList<std::function<void()>> m_waiting;
};
