/*
 * Builds a row of cells, each a figure over its caption, and refreshes it in place. All data comes
 * in through setCells, which the constructor also uses for the first list: it rebuilds the widgets
 * when the number of cells differs and otherwise just rewrites the label texts.
 */
#include "ui/hosts/panel_info.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PanelInfo::PanelInfo(const QList<PanInfoModel> &cells, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("panelInfo"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setCells(cells);
}

void PanelInfo::setCells(const QList<PanInfoModel> &cells)
{
    // The cast relies on the constructor installing a QHBoxLayout before its call to setCells.
    auto *row = static_cast<QHBoxLayout *>(layout());
    // m_cells still holds the previous list here, so its size is the number of cells now built.
    if (cells.size() != m_cells.size()) {
        while (QLayoutItem *item = row->takeAt(0)) {
            // takeAt hands over the item but not its widget, so both are deleted. The labels go
            // with their parent cell, which is why the two lists are cleared next.
            delete item->widget();
            delete item;
        }
        m_values.clear();
        m_captions.clear();
        for (qsizetype i = 0; i < cells.size(); ++i) {
            auto *cell = new QWidget(this);
            auto *column = new QVBoxLayout(cell);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(2);
            auto *value = new QLabel(cell);
            value->setObjectName(QStringLiteral("panelValue"));
            value->setStyleSheet(
                QStringLiteral("color: white; font-size: 20px; font-weight: bold;"));
            auto *caption = new QLabel(cell);
            caption->setObjectName(QStringLiteral("panelLabel"));
            caption->setStyleSheet(
                QStringLiteral("color: rgba(255,255,255,0.6); font-size: 12px;"));
            // A long figure (a process's command line) is cut at its cell's
            // edge instead of widening the cell: the cells stay equal.
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            column->addWidget(value);
            column->addWidget(caption);
            row->addWidget(cell, 1);
            m_values.append(value);
            m_captions.append(caption);
        }
    }
    m_cells = cells;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // A figure without a value leaves its label empty.
        m_values[i]->setText(cells[i].value.value_or(QString()));
        m_captions[i]->setText(cells[i].label);
    }
}
