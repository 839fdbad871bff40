/*
 * Lays out a settings card as a two-column grid, with the heading across row 0 and texts on the
 * left, controls on the right. Each addRow() call starts at m_rows, the next free grid row, and
 * moves it on by the rows it used.
 */
#include "ui/setting/setting_card.h"

#include "core/translator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

SettingCard::SettingCard(const QString &heading, QWidget *parent, bool danger)
    : QFrame(parent)
    , m_grid(new QGridLayout(this))
{
    // The page names each card; the look goes by the class.
    setStyleSheet(danger ? QStringLiteral("SettingCard { background: rgba(200, 40, 40, 40);"
                                          " border: 1px solid rgba(230, 70, 70, 120);"
                                          " border-radius: 8px; }")
                         : QStringLiteral("SettingCard { background: rgba(255, 255, 255, 12);"
                                          " border-radius: 8px; }"));
    auto *title = new QLabel(i18n(heading), this);
    title->setObjectName(QStringLiteral("settingCardHeading"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 600;"));
    m_grid->setContentsMargins(16, 12, 16, 12);
    m_grid->setVerticalSpacing(6);
    m_grid->addWidget(title, 0, 0, 1, 2);
    // The text column takes the spare width, which keeps the controls at the right edge.
    m_grid->setColumnStretch(0, 1);
}

QLabel *SettingCard::addRow(const QString &title, const QString &below,
                            const QList<QWidget *> &controls)
{
    auto *titleLabel = new QLabel(i18n(title), this);
    titleLabel->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
    m_grid->addWidget(titleLabel, m_rows, 0);
    QLabel *belowLabel = nullptr;
    // Null is the test, not empty: an empty but non-null text still makes a label the caller can
    // fill later.
    if (!below.isNull()) {
        belowLabel = new QLabel(i18n(below), this);
        belowLabel->setWordWrap(true);
        belowLabel->setStyleSheet(QStringLiteral("color: #8a94a3;"));
        m_grid->addWidget(belowLabel, m_rows + 1, 0);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget *control : controls)
        row->addWidget(control);
    // With a lower line the controls span both rows and sit centred beside them. Starting at
    // m_rows 1, the title takes row 1, the line row 2, and the next call starts at 3; without the
    // line it starts at 2.
    m_grid->addLayout(row, m_rows, 1, belowLabel ? 2 : 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    m_rows += belowLabel ? 2 : 1;
    return belowLabel;
}
