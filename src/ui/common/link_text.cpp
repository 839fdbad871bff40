/*
 * A flat button styled as a link: each click goes through launch, which hands the URL to a
 * replaceable opener or, when none is set, to the desktop's handler. The opener sits in one static
 * slot shared by all links, so replacing it also affects links that already exist.
 */
#include "ui/common/link_text.h"

#include "platform/error_reporter.h"

#include <QDesktopServices>
#include <stdexcept>

namespace {

LinkText::UrlOpener &urlOpener()
{
    static LinkText::UrlOpener opener;
    return opener;
}

} // namespace

void LinkText::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

LinkText::LinkText(const QString &text, const QString &url, QWidget *parent)
    : QPushButton(text, parent)
    , m_url(url)
{
    setObjectName(QStringLiteral("linkText"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPointSizeF(13);
    f.setBold(true);
    setFont(f);
    setStyleSheet(QStringLiteral("QPushButton { color: #2196F3; background: transparent;"
                                 " border: none; padding: 2px 4px; text-align: center; }"
                                 "QPushButton:hover { color: #42A5F5; }"
                                 "QPushButton:pressed { color: #1565C0; }"));
    connect(this, &QPushButton::clicked, this, &LinkText::launch);
}

void LinkText::launch()
{
    ErrorReporter::instance().guard(
        [this] {
            // Strict parsing turns a malformed address into an invalid URL instead of correcting
            // it. The && then skips the opener, so a bad address ends in the same throw as a
            // failed launch.
            const QUrl url(m_url, QUrl::StrictMode);
            const bool opened =
                url.isValid() && (urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url));
            if (!opened)
                throw std::runtime_error("Could not launch " + m_url.toStdString());
        },
        QStringLiteral("LinkText"));
}
