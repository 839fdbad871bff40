#include "ui/iterm/iterm_page.h"

#include "core/controller_registry.h"
#include "core/translator.h"
#include "ui/common/lottie_view.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_logic.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

ItermPage::ItermPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(findController<ItermLogic>())
    , m_emptyState(new QWidget(this))
    , m_connect(new QPushButton(m_emptyState))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("itermPage"));
    m_emptyState->setObjectName(QStringLiteral("itermEmptyState"));
    auto *animation = new LottieView(QStringLiteral("static/img/normal_host.json"), m_emptyState);
    animation->setObjectName(QStringLiteral("itermEmptyAnimation"));
    animation->setFixedSize(240, 180);
    m_connect->setObjectName(QStringLiteral("itermConnect"));
    m_connect->setCursor(Qt::PointingHandCursor);
    m_connect->setMinimumSize(120, 34);
    m_connect->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2e7d32; color: white; border: none; border-radius: 6px;"
        " padding: 6px 22px; font-weight: 600; }"
        "QPushButton:hover { background: #388e3c; }"
        "QPushButton:pressed { background: #1b5e20; }"));
    connect(m_connect, &QPushButton::clicked, this, [] {
        if (auto *menu = findController<MenuLogic>())
            menu->showHosts();
    });
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(animation, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(12);
    emptyLayout->addWidget(m_connect, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_emptyState);

    retranslate();
    connect(&Translator::instance(), &Translator::localeChanged, this, &ItermPage::retranslate);
    if (m_logic) {
        connect(m_logic->state(), &ItermState::currentTitleChanged, this, &ItermPage::refresh);
        connect(m_logic->state(), &ItermState::viewsChanged, this, &ItermPage::refresh);
    }
    refresh();
}

bool ItermPage::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

void ItermPage::retranslate()
{
    m_connect->setText(i18n(QStringLiteral("连接")));
}

void ItermPage::refresh()
{
    ItermState *state = m_logic ? m_logic->state() : nullptr;
    QWidget *view = nullptr;
    if (state && state->currentTitle() != ItermState::normalTitle)
        view = state->views().value(state->currentTitle()).data();
    if (m_shownView && m_shownView != view)
        m_stack->removeWidget(m_shownView);
    m_shownView = view;
    if (view) {
        if (m_stack->indexOf(view) < 0)
            m_stack->addWidget(view);
        m_stack->setCurrentWidget(view);
    } else {
        m_stack->setCurrentWidget(m_emptyState);
    }
}
