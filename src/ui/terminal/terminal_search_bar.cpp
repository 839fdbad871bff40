/*
 * Runs the find bar: the field and the two switches feed research, which searches the buffer again
 * and picks a current match, and step moves that match through the list. The count label and the
 * signals follow each change. m_current is an index into the match list, or -1 when there is none,
 * and it is set anew after every search because the list is rebuilt. New output leads to a delayed
 * search that keeps the user's place.
 */
#include "ui/terminal/terminal_search_bar.h"

#include "core/translator.h"
#include "vt/terminal_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace {
// New output is searched again once it pauses this long.
constexpr int kOutputPauseMs = 150;

QToolButton *barButton(const QString &text, const QString &tip, const QString &name,
                       QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    // Clicking a button leaves the keyboard focus where it was, so typing can go on in the field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
} // namespace

TerminalSearchBar::TerminalSearchBar(TerminalModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("terminalSearchBar"));
    // A QWidget subclass needs this to draw the background and border given in its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#terminalSearchBar{background:#2B2D31;border:1px solid #4A4D55;border-radius:6px;}"
        "QLineEdit{background:#1E1F22;color:#E6E6E6;border:1px solid #3A3D44;"
        "border-radius:4px;padding:2px 6px;}"
        "QToolButton{color:#C8CCD2;padding:2px 5px;border-radius:4px;}"
        "QToolButton:checked{background:#4A6FA5;color:#FFFFFF;}"
        "QToolButton:hover{background:#3A3D44;}"
        "QLabel{color:#9EA3AB;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->setSpacing(3);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("terminalSearchField"));
    m_field->setPlaceholderText(i18n(QStringLiteral("查找")));
    m_field->setMinimumWidth(180);
    // Lets eventFilter see Enter, the arrows and Esc before the line edit does.
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);
    m_caseButton = barButton(QStringLiteral("Aa"), i18n(QStringLiteral("区分大小写")),
                             QStringLiteral("searchCaseButton"), this);
    m_caseButton->setCheckable(true);
    layout->addWidget(m_caseButton);
    m_regexButton = barButton(QStringLiteral(".*"), i18n(QStringLiteral("正则表达式")),
                              QStringLiteral("searchRegexButton"), this);
    m_regexButton->setCheckable(true);
    layout->addWidget(m_regexButton);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("searchCount"));
    m_count->setMinimumWidth(64);
    m_count->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_count);
    auto *up = barButton(QStringLiteral("↑"), i18n(QStringLiteral("向上查找 (Enter)")),
                         QStringLiteral("searchNextButton"), this);
    auto *down = barButton(QStringLiteral("↓"), i18n(QStringLiteral("向下查找 (Shift+Enter)")),
                           QStringLiteral("searchPreviousButton"), this);
    auto *shut = barButton(QStringLiteral("×"), i18n(QStringLiteral("关闭 (Esc)")),
                           QStringLiteral("searchCloseButton"), this);
    layout->addWidget(up);
    layout->addWidget(down);
    layout->addWidget(shut);

    // A changed pattern or switch is a new search, so these pass false and jump to the newest
    // match.
    connect(m_field, &QLineEdit::textChanged, this, [this] { research(false); });
    connect(m_caseButton, &QToolButton::toggled, this, [this] { research(false); });
    connect(m_regexButton, &QToolButton::toggled, this, [this] { research(false); });
    connect(up, &QToolButton::clicked, this, &TerminalSearchBar::next);
    connect(down, &QToolButton::clicked, this, &TerminalSearchBar::previous);
    connect(shut, &QToolButton::clicked, this, &TerminalSearchBar::close);

    m_outputTimer.setSingleShot(true);
    m_outputTimer.setInterval(kOutputPauseMs);
    connect(&m_outputTimer, &QTimer::timeout, this, [this] { research(true); });
    if (m_model) {
        connect(m_model, &TerminalModel::contentChanged, this, [this] {
            // Each change restarts the timer, so steady output puts the search off until 150 ms
            // pass without a change. A hidden bar or an empty field costs nothing.
            if (isVisible() && !m_field->text().isEmpty())
                m_outputTimer.start();
        });
    }
    hide();
}

void TerminalSearchBar::open(const QString &initial)
{
    show();
    raise();
    // The search works on one buffer line at a time, so a text with a line break could not match
    // and is not taken over. If the old pattern stays, it is searched again, as output that came
    // while the bar was hidden did not start the timer.
    if (!initial.isEmpty() && !initial.contains(QLatin1Char('\n')))
        m_field->setText(initial);
    else if (!m_field->text().isEmpty())
        research(false);
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void TerminalSearchBar::close()
{
    // A search still waiting would otherwise run after closing. The bar is hidden before
    // matchesChanged goes out, as the terminal draws the marks only while the bar is visible.
    // Pattern and matches stay for the next opening.
    m_outputTimer.stop();
    hide();
    emit matchesChanged();
    emit closed();
}

// The pointer leads into the match list and is good only until the next search clears it.
const TerminalSearch::Match *TerminalSearchBar::currentMatch() const
{
    const auto &matches = m_search.matches();
    if (m_current < 0 || m_current >= matches.size())
        return nullptr;
    return &matches[m_current];
}

// The search starts at the newest output, where the eye is: next goes up the
// buffer towards older output, previous back down; both wrap around.
void TerminalSearchBar::next()
{
    step(-1);
}

void TerminalSearchBar::previous()
{
    step(+1);
}

void TerminalSearchBar::step(int delta)
{
    const int count = int(m_search.matches().size());
    if (count == 0)
        return;
    // With no current match it starts at the newest. Adding count keeps the remainder from going
    // negative: with 5 matches, going up from 0 gives (0 - 1 + 5) % 5 = 4, and going down from 4
    // gives 0.
    m_current = m_current < 0 ? count - 1 : (m_current + delta + count) % count;
    updateCount();
    emit matchesChanged();
    emit currentMatchChanged(m_search.matches()[m_current]);
}

void TerminalSearchBar::research(bool keepPlace)
{
    if (!m_model)
        return;
    const TerminalSearch::Match *before = currentMatch();
    const bool hadCurrent = before != nullptr;
    // Copied by value, since the run below empties the list that before points into.
    const TerminalSearch::Match kept = hadCurrent ? *before : TerminalSearch::Match{};
    m_search.run(*m_model, m_field->text(),
                 {m_caseButton->isChecked(), m_regexButton->isChecked()});
    const auto &matches = m_search.matches();
    if (matches.isEmpty()) {
        m_current = -1;
    } else if (keepPlace && hadCurrent) {
        // The same text if it is still there, else the nearest above it.
        const int index = int(std::find(matches.cbegin(), matches.cend(), kept) - matches.cbegin());
        // std::find compares line, column and length. If the match has gone, say with lines
        // dropped from the buffer, the last one at or above its line takes its place, or the first
        // match if none is above.
        m_current = index < matches.size() ? index : m_search.indexAtOrAbove(kept.line);
    } else {
        // Typing starts from the newest output, as the eye is at the bottom.
        m_current = int(matches.size()) - 1;
    }
    updateCount();
    emit matchesChanged();
    // A search caused by new output does not announce a current match, so the terminal does not
    // scroll while someone reads.
    if (!keepPlace && m_current >= 0)
        emit currentMatchChanged(matches[m_current]);
}

QString TerminalSearchBar::countText() const
{
    return m_count->text();
}

// Shows the error word for an invalid pattern, nothing for an empty field, and otherwise place and
// total. The third of 12 matches reads "3/12", and a "+" follows if the search stopped early. The
// tooltip gives the reason.
void TerminalSearchBar::updateCount()
{
    const int count = int(m_search.matches().size());
    QString text;
    if (!m_search.errorString().isEmpty())
        text = i18n(QStringLiteral("无效"));
    else if (!m_field->text().isEmpty())
        text = count == 0 ? i18n(QStringLiteral("无结果"))
                          : QStringLiteral("%1/%2%3")
                                .arg(m_current + 1)
                                .arg(count)
                                .arg(m_search.stoppedEarly() ? QStringLiteral("+") : QString());
    m_count->setText(text);
    m_count->setToolTip(m_search.errorString().isEmpty()
                            ? (m_search.stoppedEarly()
                                   ? i18n(QStringLiteral("搜索已提前停止: 结果太多或表达式太慢"))
                                   : QString())
                            : m_search.errorString());
}

// Handles Esc when the key reaches the bar itself; eventFilter does the same for the field.
void TerminalSearchBar::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Returning true keeps the key from the line edit, so Enter and the arrows move through the
// matches. Other keys go on to the field as usual.
bool TerminalSearchBar::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_field && e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (key->modifiers() & Qt::ShiftModifier)
                previous();
            else
                next();
            return true;
        case Qt::Key_Up:
            next();
            return true;
        case Qt::Key_Down:
            previous();
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}
