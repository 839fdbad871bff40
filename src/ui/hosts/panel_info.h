#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

// One figure of a PanelInfo row: the large value and the caption under it.
struct PanInfoModel
{
    std::optional<QString> value;
    QString label;
};

// A row of value cells of equal width, each a large bold figure over a small
// dim caption. Used by the monitor display.
class PanelInfo : public QWidget
{
    Q_OBJECT
public:
    explicit PanelInfo(const QList<PanInfoModel> &cells, QWidget *parent = nullptr);

    // Replaces the shown figures; the number of cells may change.
    void setCells(const QList<PanInfoModel> &cells);
    const QList<PanInfoModel> &cells() const { return m_cells; }

    QLabel *valueLabel(int cell) const { return m_values.value(cell); }
    QLabel *captionLabel(int cell) const { return m_captions.value(cell); }

private:
    QList<PanInfoModel> m_cells;
    QList<QLabel *> m_values;
    QList<QLabel *> m_captions;
};
