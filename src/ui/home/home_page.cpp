#include "ui/home/home_page.h"

#include "core/app_globals.h"
#include "ui/home/home_logic.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

HomePage::HomePage(HomeLogic *logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic)
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("homePage"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    HomeState *state = logic->state();
    showPage(state->currentPage(), false);
    connect(state, &HomeState::currentPageChanged, this,
            [this](const QString &key) { showPage(key, true); });
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
}

void HomePage::paintEvent(QPaintEvent *)
{
    // The tint lies over the background image behind every page.
    QPainter painter(this);
    painter.fillRect(rect(), AppGlobals::instance().sidebarColor());
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_remainingScheduled && window()->windowHandle())
        window()->windowHandle()->installEventFilter(this);
}

bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    // The window is exposed: the frame with the first page is painted and
    // flushed as this event is handled, and the other pages are built right
    // after it.
    if (event->type() == QEvent::Expose && !m_remainingScheduled) {
        m_remainingScheduled = true;
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &HomePage::buildRemainingPages);
    }
    return QWidget::eventFilter(watched, event);
}

bool HomePage::allPagesBuilt() const
{
    return m_stack->count() == HomeState::pageKeys().size();
}

QWidget *HomePage::stacked(const QString &key)
{
    QWidget *page = m_logic->state()->page(key);
    if (page && m_stack->indexOf(page) < 0) {
        page->setProperty("pageKey", key);
        m_stack->addWidget(page);
    }
    return page;
}

void HomePage::buildRemainingPages()
{
    // In the order of the menu, so a page asked for while this runs is one
    // of those already built.
    for (const QString &key : HomeState::pageKeys())
        stacked(key);
}

QWidget *HomePage::currentPageWidget() const
{
    return m_stack->currentWidget();
}

bool HomePage::isFading() const
{
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

void HomePage::showPage(const QString &key, bool animate)
{
    QWidget *page = stacked(key);
    if (!page)
        return;
    if (m_fade) {
        m_fade->stop();
        m_fade->deleteLater();
    }
    // A page left mid-fade must not keep a half-transparent effect.
    for (int i = 0; i < m_stack->count(); ++i) {
        QWidget *other = m_stack->widget(i);
        if (other != page && qobject_cast<QGraphicsOpacityEffect *>(other->graphicsEffect()))
            other->setGraphicsEffect(nullptr);
    }
    m_stack->setCurrentWidget(page);
    if (!animate)
        return;
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(fadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // Terminals repaint often; an opacity effect would cost a full offscreen
    // render each time, so it lives only as long as the fade.
    connect(m_fade, &QPropertyAnimation::finished, page,
            [page] { page->setGraphicsEffect(nullptr); });
    connect(m_fade, &QPropertyAnimation::finished, m_fade, &QObject::deleteLater);
    m_fade->start();
}
