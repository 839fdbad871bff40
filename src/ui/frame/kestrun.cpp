#include "ui/frame/kestrun.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/left_side.h"
#include "ui/frame/right_side.h"
#include "ui/frame/window_edges.h"
#include "ui/frame/window_placement.h"
#include "ui/terminal/terminal_appearance.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>

Kestrun::Kestrun(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("kestrun"));
    // The backdrop is painted here; children draw over it with the tint.
    setAttribute(Qt::WA_OpaquePaintEvent);

    HostStorage *storage = findController<HostStorage>();
    if (storage)
        restoreTerminalStyle(storage->configs());

    // Building the frame creates the controllers through their first lookup:
    // the menu finds MenuLogic (and HomeLogic), the page area HomeLogic.
    m_left = new LeftSide(this);
    m_right = new RightSide(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_left, 0, Qt::AlignTop);
    layout->setAlignment(m_left, Qt::Alignment());
    layout->addWidget(m_right, 1);
    // Without a frame from the window manager, the border and the memory of
    // where the window stood are ours.
    m_edges = new WindowEdges(this);
    m_placement = new WindowPlacement(this);

    reloadBackground();
    if (storage)
        connect(storage, &HostStorage::configsChanged, this, &Kestrun::reloadBackground);
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this, [this] {
        publishPageGround();
        update();
    });
}

void Kestrun::restoreTerminalStyle(const QJsonObject &configs)
{
    const QJsonValue size = configs.value(QStringLiteral("fontSize"));
    double points = 0;
    if (size.isDouble())
        points = size.toDouble();
    else if (size.isString())
        points = size.toString().toDouble();
    AppGlobals &globals = AppGlobals::instance();
    TerminalStyle style = globals.terminalStyle();
    if (points > 0)
        style.fontSize = points;
    if (const QString family = configs.value(QStringLiteral("fontFamily")).toString();
        !family.isEmpty())
        style.fontFamily = family;
    if (const double line = configs.value(QStringLiteral("lineHeight")).toDouble();
        line >= 0.8 && line <= 3)
        style.lineHeight = line;
    globals.setTerminalStyle(style);
    TerminalAppearance::instance().restore(configs.value(TerminalAppearance::configKey).toObject());
}

void Kestrun::reloadBackground()
{
    HostStorage *storage = findController<HostStorage>();
    const QString path =
        storage ? storage->configs().value(QStringLiteral("bg")).toString() : QString();
    if (path != m_backgroundPath) {
        m_backgroundPath = path;
        m_background = QPixmap();
        if (!path.isEmpty() && !m_background.load(path))
            qCWarning(lcUi) << "background image cannot be read:" << path;
    }
    publishPageGround();
    update();
}

// Terminals paint this colour themselves where their theme leaves the ground
// clear, instead of having the window painted beneath them on every frame.
// It is painted here by the same code and the same raster engine as on
// screen, so it matches the page to the bit.
void Kestrun::publishPageGround()
{
    QColor ground;
    if (m_background.isNull()) {
        QImage pixel(1, 1, QImage::Format_RGB32);
        QPainter painter(&pixel);
        paintBackdrop(painter, pixel.rect());
        // HomePage lays the tint over the backdrop once more, under every page.
        painter.fillRect(pixel.rect(), AppGlobals::instance().sidebarColor());
        painter.end();
        ground = pixel.pixelColor(0, 0);
    }
    AppGlobals::instance().setPageGround(ground);
}

void Kestrun::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBackdrop(painter, rect());
}

void Kestrun::paintBackdrop(QPainter &painter, const QRect &area)
{
    painter.fillRect(area, QColor(0x0e, 0x10, 0x12));
    if (!m_background.isNull()) {
        // Scaled to cover the whole window, centred, the overflow cut off.
        const QSize scaled = m_background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                           scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, m_background);
    } else {
        painter.fillRect(area, AppGlobals::instance().sidebarColor());
    }
}

void Kestrun::requestClose()
{
    if (m_asking)
        return;
    m_asking = true;
    // These three texts are shown as they stand in every language.
    MessageBox::confirm(this, i18n(QStringLiteral("确认")),
                        i18n(QStringLiteral("你确定要关闭Kestrun吗？")),
                        i18n(QStringLiteral("取消")), i18n(QStringLiteral("确认")),
                        [this](MessageBox::Answer answer) {
                            m_asking = false;
                            if (answer == MessageBox::Ok)
                                closeWithoutAsking();
                        });
}

void Kestrun::closeWithoutAsking()
{
    // Has to be set before close(), which runs closeEvent() at once and would otherwise bring up
    // the question again.
    m_closeConfirmed = true;
    close();
}

void Kestrun::closeEvent(QCloseEvent *event)
{
    if (m_closeConfirmed) {
        m_placement->saveNow();
        event->accept();
        return;
    }
    // A close from outside (window manager, keyboard) asks like the button.
    event->ignore();
    requestClose();
}
