#include "ui/common/theme.h"

#include "ui/common/dark_style.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

QStringList Theme::fontFamilies()
{
    // The brand family first where installed; Noto Sans CJK covers Chinese
    // and Latin text alike on Debian.
    return {QStringLiteral("Alibaba PuHuiTi"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")};
}

void Theme::apply(QApplication *app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new DarkStyle(fusion));
    QPalette palette;
    const QColor window(0x1b, 0x1e, 0x22);
    const QColor base(0x15, 0x18, 0x1b);
    const QColor text(0xe6, 0xe6, 0xe6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x2e, 0x34));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x7a, 0x83, 0x8f));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x26, 0x2a, 0x30));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7b, 0xd9));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x21, 0x96, 0xf3));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x72, 0x7c));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x72, 0x7c));
    QApplication::setPalette(palette);

    QFont font = app->font();
    font.setFamilies(fontFamilies());
    font.setPointSizeF(10.5);
    QApplication::setFont(font);
}
