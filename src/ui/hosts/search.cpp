/*
 * Styles the bound line edit as a rounded search box and renews its placeholder when the language
 * changes.
 */
#include "ui/hosts/search.h"

#include "core/translator.h"

Search::Search(TextController *controller, QWidget *parent)
    : BoundLineEdit(controller, parent)
{
    setObjectName(QStringLiteral("hostSearch"));
    setFixedSize(200, 30);
    setClearButtonEnabled(true);
    // The radius of 15 is half the fixed height of 30, which makes the ends round.
    setStyleSheet(QStringLiteral("QLineEdit { background: #1d2126; color: #e6e6e6;"
                                 " border: 1px solid #2c3138; border-radius: 15px;"
                                 " padding: 0 12px; }"
                                 "QLineEdit:focus { border-color: #3d7bd9; }"));
    retranslate();
    connect(&Translator::instance(), &Translator::localeChanged, this, &Search::retranslate);
}

void Search::retranslate()
{
    setPlaceholderText(i18n(QStringLiteral("搜索主机")));
}
