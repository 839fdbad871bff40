/*
 * Lays out the about page and keeps its prose in the current language. The constructor builds the
 * labels through two small helpers, and retranslate fills the title and the two paragraphs, once
 * at the start and again on each locale change. The mail address, website and version come from
 * BuildSettings and are set only once, as they do not depend on the language.
 */
#include "ui/setting/about.h"

#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/translator.h"
#include "ui/common/link_text.h"
#include "ui/common/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel *paragraph(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #c9ced6; background: transparent;"));
    return label;
}

// Puts an icon before content, which becomes a child of the new row when the layout takes it. With
// a stretch above 0 the content fills the rest of the row. With 0 a trailing spacer takes that
// room instead, so the content keeps its natural width next to the icon, as the website link does.
QWidget *iconRow(QWidget *parent, const QString &icon, QWidget *content, int stretch = 1)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *iconLabel = new QLabel(row);
    iconLabel->setPixmap(SvgIcon::pixmap(icon, 18, QColor(0xc9, 0xce, 0xd6)));
    layout->addWidget(iconLabel);
    layout->addWidget(content, stretch);
    if (stretch == 0)
        layout->addStretch(1);
    return row;
}

} // namespace

About::About(QWidget *parent)
    : QWidget(parent)
    , m_title(paragraph(this, "aboutTitle"))
    , m_intro(paragraph(this, "aboutIntro"))
    , m_contact(paragraph(this, "aboutContact"))
{
    setObjectName(QStringLiteral("about"));
    // The font is copied, changed and set back, because a label's font cannot be edited in place.
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(17);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // Replaces the whole grey style sheet set by paragraph, so the transparent background has to
    // be repeated here.
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    auto *mail = new QLabel(BuildSettings::supportMail(), this);
    mail->setObjectName(QStringLiteral("aboutMail"));
    // Lets the user select the address with the mouse and copy it.
    mail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mail->setStyleSheet(QStringLiteral("color: #c9ced6; background: transparent;"));
    auto *site = new LinkText(BuildSettings::websiteUrl(), BuildSettings::websiteUrl(), this);
    auto *version = new QLabel(BuildSettings::version(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("color: #8a94a3; background: transparent;"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 24, 22, 16);
    layout->setSpacing(12);
    layout->addWidget(m_title);
    layout->addWidget(m_intro);
    layout->addWidget(m_contact);
    layout->addWidget(iconRow(this, QStringLiteral("mail"), mail));
    layout->addWidget(iconRow(this, QStringLiteral("web"), site, 0));
    // The spacer takes all spare height and so holds the version at the bottom edge.
    layout->addStretch();
    layout->addWidget(version);

    retranslate();
    // The texts were already filled just above; this connection only serves later language
    // changes.
    connect(&Translator::instance(), &Translator::localeChanged, this, &About::retranslate);
}

void About::retranslate()
{
    m_title->setText(i18n(QStringLiteral("关于Kestrun")));
    m_intro->setText(i18n(QStringLiteral(
        "我们致力于打造一款原生轻量级、高性能、高便捷性的Shell工具，我们将引入AI、云同步、"
        "命令市场等一系列功能来提升与服务器交互中的效率，我们将保持高速的迭代，感谢您的使用！")));
    m_contact->setText(
        i18n(QStringLiteral("有任何建议或者意见，可随时向我们发送邮件，我们将在24小时内响应")));
}

void About::paintEvent(QPaintEvent *)
{
    // An overlay box needs an opaque ground; the sidebar tint can be clear.
    QPainter painter(this);
    // The solid colour goes first so that a translucent tint blends with it and not with whatever
    // lies behind the widget.
    painter.fillRect(rect(), QColor(0x1b, 0x1e, 0x22));
    painter.fillRect(rect(), AppGlobals::instance().sidebarColor());
}
