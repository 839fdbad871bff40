/*
 * Loads one picture over the network when the widget is first shown and presents it in a fixed
 * square. Three stacked pages stand for the states, and setState keeps the page, the stored state
 * and the signal together. load starts in Loading, and its reply handler ends in Shown or Failed.
 */
#include "ui/setting/chat_group_picture.h"

#include "core/build_settings.h"
#include "core/logging.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/svg_icon.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QStackedLayout>

ChatGroupPicture::ChatGroupPicture(const QUrl &address, QWidget *parent)
    : QWidget(parent)
    , m_address(address)
    , m_network(new QNetworkAccessManager(this))
    , m_stack(new QStackedLayout(this))
    , m_spinner(new BusySpinner(this))
    , m_picture(new QLabel(this))
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("chatGroupPicture"));
    setFixedSize(side, side);
    m_spinner->setObjectName(QStringLiteral("chatGroupSpinner"));
    m_picture->setObjectName(QStringLiteral("chatGroupImage"));
    m_error->setObjectName(QStringLiteral("chatGroupError"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setPixmap(SvgIcon::pixmap(QStringLiteral("cloud_off"), 48, QColor(0xe0, 0x5a, 0x5a)));

    // The pages must be added in the order of the State enum, because setState uses the enum value
    // as the page index: Loading 0, Shown 1, Failed 2.
    m_stack->addWidget(m_spinner);
    m_stack->addWidget(m_picture);
    m_stack->addWidget(m_error);

    auto *cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(
        QDir(BuildSettings::dataDir()).filePath(QStringLiteral("cache/images")));
    m_network->setCache(cache);
}

void ChatGroupPicture::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget reappears; the flag limits it to one request,
    // also after a failure.
    if (m_requested)
        return;
    m_requested = true;
    load();
}

void ChatGroupPicture::setState(State state)
{
    // Stored before the signal goes out, so a receiver that calls state() gets the new value.
    m_state = state;
    m_stack->setCurrentIndex(int(state));
    emit stateChanged(state);
}

void ChatGroupPicture::load()
{
    setState(Loading);
    QNetworkRequest request(m_address);
    // A cached copy serves even when the address cannot be reached.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // In milliseconds; a transfer that stalls this long is aborted and reaches the handler below
    // as an error.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still emitting its signal, so deletion waits for the event loop and the
        // data stays readable below.
        reply->deleteLater();
        // A reply without an HTTP status, such as one for a local file, gives 0 here and is
        // accepted; 204 / 100 is 2 and passes, 404 / 100 is 4 and does not.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QImage image;
        if (reply->error() == QNetworkReply::NoError && (status == 0 || status / 100 == 2))
            image.loadFromData(reply->readAll());
        // Covers a network error, a rejected status and data that does not decode, as each leaves
        // the image null.
        if (image.isNull()) {
            qCInfo(lcUi).noquote() << "chat group picture unavailable:" << reply->errorString();
            setState(Failed);
            return;
        }
        // Scales to device pixels to stay sharp: at a ratio of 2 the target is 440 by 440, shown
        // as 220 by 220.
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(
            image.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        m_picture->setPixmap(pixmap);
        setState(Shown);
    });
}
