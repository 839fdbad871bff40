#pragma once

#include <QTextBrowser>

class QPropertyAnimation;

// A read-only Markdown transcript in the dark look of the AI page: Qt's own
// Markdown reader fills the document, then every block and run gets the
// page's colours and sizes (the reader itself knows no style sheet). Code
// blocks, block quotes and rules get their backgrounds painted beneath the
// text. Links are shown but never opened, and no image is fetched from the
// network: one that is not a local file shows its alternative text on a card.
class MarkdownView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdownText(const QString &markdown);
    QString markdownText() const { return m_markdown; }

    // Scrolls to the end over durationMs.
    void scrollToEnd(int durationMs);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QString m_markdown;
    QPropertyAnimation *m_slide = nullptr;
};
