#pragma once

#include <QPushButton>
#include <QString>
#include <QUrl>
#include <functional>

// A clickable text that opens its URL with the system's handler. A URL that
// cannot be opened is an error for the error reporter, not for the user.
class LinkText : public QPushButton
{
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    LinkText(const QString &text, const QString &url, QWidget *parent = nullptr);

    QString url() const { return m_url; }

    // Replaces the system's URL opener (QDesktopServices) for tests; an empty
    // function restores it.
    static void setUrlOpener(UrlOpener opener);

private:
    void launch();

    QString m_url;
};
