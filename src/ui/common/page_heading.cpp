/*
 * Keeps the translation key rather than the translated text, so the label can look its text up
 * again whenever localeChanged fires, as it does once at construction.
 */
#include "ui/common/page_heading.h"

#include "core/translator.h"

PageHeading::PageHeading(const QString &key, QWidget *parent)
    : QLabel(parent)
    , m_key(key)
{
    setObjectName(QStringLiteral("pageHeading"));
    QFont f = font();
    f.setPointSizeF(18);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setStyleSheet(QStringLiteral("color: #e6e6e6; background: transparent;"));
    retranslate();
    connect(&Translator::instance(), &Translator::localeChanged, this, &PageHeading::retranslate);
}

void PageHeading::retranslate()
{
    setText(i18n(m_key));
}
