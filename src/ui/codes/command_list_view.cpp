/*
 * Draws the saved commands as rounded rows and tracks which one lies under the pointer. The
 * delegate measures and paints each row with the same fonts and the same line breaking, and asks
 * the view for the hovered row. Mouse moves, leaving the view and model resets all pass through
 * setHoverIndex, which repaints and tells listeners. A click is passed on as a row number.
 */
#include "ui/codes/command_list_view.h"

#include "ui/codes/command_list_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace {

constexpr int padding = 10;
constexpr int rowGap = 6;
constexpr int maxStatementLines = 2;

QFont nameFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(14);
    return f;
}

QFont statementFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(12);
    return f;
}

// The statement laid out in at most two lines of width, the second cut with an
// ellipsis when more follows.
QStringList statementLines(const QString &statement, const QFont &font, int width)
{
    QStringList lines;
    const QFontMetrics metrics(font);
    // Line breaks inside the statement end a shown line as well.
    QString rest = statement;
    // Each turn takes one shown line from the front of rest. "cd a\nls\npwd" gives "cd a" and
    // "ls", and the "pwd" left over turns the last line into "ls…". A blank line inside the
    // statement uses up one of the two lines.
    while (lines.size() < maxStatementLines && !rest.isEmpty()) {
        const qsizetype br = rest.indexOf(QLatin1Char('\n'));
        QString paragraph = br < 0 ? rest : rest.left(br);
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        qsizetype used = paragraph.size();
        if (line.isValid()) {
            line.setLineWidth(width);
            used = line.textLength();
        }
        layout.endLayout();
        // At least one character is taken, so rest shrinks even when the layout fits nothing into
        // the width.
        used = std::max<qsizetype>(used, 1);
        lines.append(paragraph.left(used));
        // A wrapped paragraph goes on where the line ended, its line break still ahead; a finished
        // one skips the break. A single break at the very end leaves rest empty and so causes no
        // ellipsis.
        rest = used < paragraph.size() ? rest.mid(used) : (br < 0 ? QString() : rest.mid(br + 1));
    }
    if (!rest.isEmpty() && !lines.isEmpty())
        lines.last() =
            metrics.elidedText(lines.last() + QStringLiteral("…"), Qt::ElideRight, width);
    return lines;
}

class CommandRowDelegate : public QStyledItemDelegate
{
public:
    // The view is the parent because setItemDelegate takes no ownership.
    explicit CommandRowDelegate(CommandListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Must match the text width used in paint, or the height would be reckoned for other line
        // breaks. Before there is a row rectangle, the viewport's width stands in.
        const int width =
            textWidth(option.rect.width() > 0 ? option.rect.width() : m_view->viewport()->width());
        const QStringList lines =
            statementLines(index.data(CommandListModel::StatementRole).toString(),
                           statementFont(option.font), width);
        // An empty statement still gets the height of one line, so a row with only a name is no
        // lower than a row with a short command.
        const int h = QFontMetrics(nameFont(option.font)).height() +
                      int(std::max<qsizetype>(lines.size(), 1)) *
                          QFontMetrics(statementFont(option.font)).height();
        return QSize(width, h + 2 * padding + rowGap);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The lowest rowGap pixels of the row stay unpainted, which makes the gap between boxes.
        // sizeHint adds the same amount.
        const QRect box = option.rect.adjusted(0, 0, 0, -rowGap);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(box), 8, 8);
        const bool hovered = index.row() == m_view->hoverIndex();
        painter->fillPath(shape, hovered ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 14));

        const QRect text = box.adjusted(padding, padding, -padding, -padding);
        const QFont nf = nameFont(option.font);
        painter->setFont(nf);
        painter->setPen(QColor(0xFFE0E0E0));
        const QFontMetrics nm(nf);
        painter->drawText(QRect(text.left(), text.top(), text.width(), nm.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          nm.elidedText(index.data(CommandListModel::NameRole).toString(),
                                        Qt::ElideRight, text.width()));
        const QFont sf = statementFont(option.font);
        painter->setFont(sf);
        painter->setPen(QColor(0xFF8A8A8A));
        const QFontMetrics sm(sf);
        int y = text.top() + nm.height();
        for (const QString &line : statementLines(
                 index.data(CommandListModel::StatementRole).toString(), sf, text.width())) {
            painter->drawText(QRect(text.left(), y, text.width(), sm.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += sm.height();
        }
        painter->restore();
    }

private:
    // A row 300 wide leaves 280 for text. The floor of 20 keeps the width positive in a very
    // narrow view.
    static int textWidth(int rowWidth) { return std::max(rowWidth - 2 * padding, 20); }

    CommandListView *m_view;
};

} // namespace

CommandListView::CommandListView(HostStorage *storage, QWidget *parent)
    : QListView(parent)
    , m_model(new CommandListModel(storage, this))
{
    setObjectName(QStringLiteral("commandList"));
    setModel(m_model);
    setItemDelegate(new CommandRowDelegate(this));
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Row heights depend on the width (statements wrap).
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex &index) { emit commandClicked(index.row()); });
    // After a reset the same row number may mean another command, so nothing counts as hovered
    // until the pointer moves again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { setHoverIndex(-1); });
}

QRect CommandListView::rowRect(int row) const
{
    // A row outside the model gives an invalid index and therefore an empty rectangle.
    return visualRect(m_model->index(row, 0));
}

void CommandListView::setHoverIndex(int row)
{
    // Moves within one row end here, so the signal is sent only on a real change. The whole
    // viewport is repainted because the row left and the row entered both change.
    if (m_hoverIndex == row)
        return;
    m_hoverIndex = row;
    viewport()->update();
    emit hoverIndexChanged(row);
}

void CommandListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    // Below the last row indexAt returns an invalid index, whose row is -1, just the value for no
    // hover.
    setHoverIndex(indexAt(event->position().toPoint()).row());
}

void CommandListView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    setHoverIndex(-1);
}
