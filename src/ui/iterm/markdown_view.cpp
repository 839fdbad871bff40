/*
 * Renders Markdown in a dark style on a transparent text browser. setMarkdownText lets Qt parse
 * the text and then restyle replaces the fonts and colours and adds insets, as each parse starts
 * with fresh formats. Backgrounds of code and quotes, and rules, are painted by paintEvent beneath
 * the text. Pictures with a remote scheme are replaced by a drawn card in loadResource.
 */
#include "ui/iterm/markdown_view.h"

#include "core/translator.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace {

const QColor kText(0xFFE0E0E0);       // grey 300
const QColor kEmphasis(0xFFFFFFFF);   // italic and bold
const QColor kInlineCode(0xFF00BCD4); // cyan
const QColor kLink(0xFF40C4FF);       // light blue accent
const QColor kCodeBlock(0xFF1E1E1E);
const QColor kQuote(0xFF2B2B2B);
const QColor kQuoteAccent(0xFF69F0AE); // green accent
const QColor kRule(0xFF9E9E9E);        // grey
// Serves both as the document margin and as the edge of the painted backdrops, which keeps the two
// aligned.
constexpr qreal kPadding = 16;
constexpr qreal kQuoteBorder = 5;
constexpr qreal kRuleWidth = 3;
constexpr qreal kCodeInset = 8;

// Levels 1 to 3 have a colour of their own; sizes cover all six levels, and both arrays are
// indexed by level - 1.
const QColor kHeadingColours[] = {QColor(0xFF81D4FA), QColor(0xFF4FC3F7), QColor(0xFF29B6F6)};
constexpr qreal kHeadingSizes[] = {20, 18, 16, 14, 12, 10};

// Besides choosing the paint, the kind tells paintEvent which neighbouring blocks belong together.
enum class Backdrop
{
    None,
    Code,
    Quote
};

bool isCodeBlock(const QTextBlockFormat &format)
{
    // One mark is enough: an indented code block, for instance, has no fence.
    return format.hasProperty(QTextFormat::BlockCodeFence) ||
           format.hasProperty(QTextFormat::BlockCodeLanguage) || format.nonBreakableLines();
}

int quoteLevel(const QTextBlockFormat &format)
{
    // An unset property reads as 0, meaning the block is not in a quote.
    return format.intProperty(QTextFormat::BlockQuoteLevel);
}

Backdrop backdropOf(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    // Code is tested first, so a code block inside a quote gets the code backdrop.
    if (isCodeBlock(format))
        return Backdrop::Code;
    if (quoteLevel(format) > 0)
        return Backdrop::Quote;
    return Backdrop::None;
}

// Returns only what should change; the caller merges it, so italics or bold found in the text
// survive. Later cases override earlier ones: code over heading, emphasis over code, link over
// all. Inline code in a level 2 heading thus starts at size 18 in the heading's colour and ends at
// size 14 in cyan, still bold.
QTextCharFormat styleFor(const QTextCharFormat &found, int heading, bool inCodeBlock)
{
    QTextCharFormat style;
    // The reader's relative sizes would stack on the sizes set here.
    style.setProperty(QTextFormat::FontSizeAdjustment, 0);
    QColor colour = kText;
    qreal size = 14;
    if (heading >= 1 && heading <= 6) {
        size = kHeadingSizes[heading - 1];
        if (heading <= 3) {
            colour = kHeadingColours[heading - 1];
            style.setFontWeight(QFont::Bold);
        }
    }
    if (found.fontFixedPitch()) {
        style.setFontFamilies({QStringLiteral("monospace")});
        style.setFontFixedPitch(true);
        if (!inCodeBlock)
            colour = kInlineCode;
        size = 14;
    }
    if (found.fontItalic() || found.fontWeight() >= QFont::Bold)
        colour = heading >= 1 && heading <= 3 ? colour : kEmphasis;
    if (found.isAnchor()) {
        colour = kLink;
        style.setFontUnderline(true);
    }
    style.setForeground(colour);
    style.setFontPointSize(size);
    return style;
}

// The banner (or any remote picture) drawn as a card with its name: the view
// fetches nothing from the network.
QImage bannerCard(const QString &caption)
{
    QImage image(280, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF1E1E1E));
    p.drawRoundedRect(QRectF(image.rect()), 10, 10);
    const QImage logo(QStringLiteral(":/static/img/logo_tran.png"));
    // Without the logo the caption keeps its place. The logo's box, 48 high from y = 24, is
    // centred in the card's 96.
    if (!logo.isNull())
        p.drawImage(QRectF(20, 24, 48, 48), logo);
    QFont font = p.font();
    font.setPointSizeF(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kEmphasis);
    p.drawText(QRectF(80, 0, 190, image.height()), Qt::AlignVCenter | Qt::AlignLeft, caption);
    return image;
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // Link access is left out, so links are coloured but cannot be followed.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The base class must not fill the viewport, or it would cover the backdrops painted before
    // it.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;border:none;}"));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, kText);
    colours.setColor(QPalette::Dark, kRule); // Qt's own line of a rule
    setPalette(colours);
    document()->setDocumentMargin(kPadding);
    QFont body = document()->defaultFont();
    body.setPointSizeF(14);
    document()->setDefaultFont(body);
}

void MarkdownView::setMarkdownText(const QString &markdown)
{
    // An unchanged text is not parsed again, except while the document is still empty.
    if (markdown == m_markdown && !document()->isEmpty())
        return;
    m_markdown = markdown;
    // Typing out re-reads the whole transcript; keep the reader where he was
    // instead of jumping to the top for one frame.
    const int position = verticalScrollBar()->value();
    document()->setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    restyle();
    // The scroll bar limits the value to its range, so a shorter text ends up at its own end.
    verticalScrollBar()->setValue(position);
}

// Must run once per parse: the left inset is added to the margin found, so a second run would
// indent code and quotes further.
void MarkdownView::restyle()
{
    QTextCursor cursor(document());
    // One edit block groups the many format changes, so they are announced as one change.
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const bool code = isCodeBlock(format);
        if (code || quoteLevel(format) > 0) {
            QTextBlockFormat inset;
            // A left margin of 40 becomes 48, while the right margin is simply set to 8. Merging
            // leaves the block's other properties alone.
            inset.setLeftMargin(format.leftMargin() + kCodeInset);
            inset.setRightMargin(kCodeInset);
            cursor.setPosition(block.position());
            cursor.mergeBlockFormat(inset);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Pictures keep their own format, as text styling has no use there.
            if (!fragment.isValid() || fragment.charFormat().isImageFormat())
                continue;
            cursor.setPosition(fragment.position());
            // Keeping the anchor selects the whole fragment, and the merge applies to that
            // selection.
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(styleFor(fragment.charFormat(), format.headingLevel(), code));
        }
    }
    cursor.endEditBlock();
}

void MarkdownView::scrollToEnd(int durationMs)
{
    QScrollBar *bar = verticalScrollBar();
    // One slide at a time: a new end replaces the slide under way.
    if (!m_slide) {
        m_slide = new QPropertyAnimation(bar, "value", this);
        // Fast out, slow in.
        QEasingCurve curve(QEasingCurve::BezierSpline);
        // The last point must be (1, 1) for the curve to end at the full distance.
        curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
        m_slide->setEasingCurve(curve);
    }
    m_slide->stop();
    m_slide->setDuration(durationMs);
    // Starting from the current position lets a replaced slide go on without a jump. The end is
    // fixed at this moment, so text added later needs another call; typing makes one per step.
    m_slide->setStartValue(bar->value());
    m_slide->setEndValue(bar->maximum());
    m_slide->start();
}

QVariant MarkdownView::loadResource(int type, const QUrl &name)
{
    const QString scheme = name.scheme();
    // Addresses without a scheme, and those of qrc or file, go to the base class; an https picture
    // becomes the card.
    if (type == QTextDocument::ImageResource && scheme != QLatin1String("qrc") &&
        scheme != QLatin1String("file") && !scheme.isEmpty())
        return bannerCard(i18n(QStringLiteral("Kestrun大模型")));
    return QTextBrowser::loadResource(type, name);
}

// Walks the blocks once and joins neighbours of the same kind and quote level into one span, so
// that a code block of several lines gets a single rounded box. A span is painted when a different
// block follows.
void MarkdownView::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before the base class opens its own on the same
        // viewport, then draws the text on top.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Layout positions are in document coordinates; the offset turns them into viewport ones.
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        const qreal left = kPadding;
        const qreal right = document()->size().width() - kPadding;

        Backdrop kind = Backdrop::None;
        QRectF span;
        int spanLevel = 0;
        // Paints the span gathered so far; for Backdrop::None it does nothing, which covers the
        // first call.
        auto flush = [&] {
            if (kind == Backdrop::Code) {
                p.setBrush(kCodeBlock);
                p.drawRoundedRect(span, 4, 4);
            } else if (kind == Backdrop::Quote) {
                p.setBrush(kQuote);
                p.drawRect(span);
                p.setBrush(kQuoteAccent);
                p.drawRect(QRectF(span.left(), span.top(), kQuoteBorder, span.height()));
            }
        };
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            const QRectF box = layout->blockBoundingRect(block).translated(offset);
            const QTextBlockFormat format = block.blockFormat();
            if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
                p.setBrush(kRule);
                p.drawRect(
                    QRectF(left, box.center().y() - kRuleWidth / 2, right - left, kRuleWidth));
            }
            const Backdrop here = backdropOf(block);
            const int level = quoteLevel(format);
            // Each further quote level moves the box 20 to the right: level 1 starts at 16, level
            // 2 at 36.
            const qreal x = here == Backdrop::Quote ? left + (level - 1) * 20.0 : left;
            const QRectF row(x, box.top(), right - x, box.height());
            if (here == kind && here != Backdrop::None && level == spanLevel) {
                // The union also covers the gap between blocks: rows at 100 to 120 and 125 to 145
                // give 100 to 145.
                span = span.united(row);
                continue;
            }
            flush();
            kind = here;
            spanLevel = level;
            span = row;
        }
        // The last span has no following block to trigger its painting.
        flush();
    }
    QTextBrowser::paintEvent(event);
}
