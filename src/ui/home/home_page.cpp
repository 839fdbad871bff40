#include "ui/home/home_page.h"

#include "core/app_globals.h"
#include "ui/home/home_logic.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedLayout>

HomePage::HomePage(HomeLogic *logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic)
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("homePage"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    HomeState *state = logic->state();
    for (const QString &key : HomeState::pageKeys()) {
        QWidget *page = state->page(key);
        page->setProperty("pageKey", key);
        m_stack->addWidget(page);
    }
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
    QWidget *page = m_logic->state()->page(key);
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
