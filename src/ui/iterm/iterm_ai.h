#pragma once

#include <QPointer>
#include <QWidget>

class AiTypewriter;
class MarkdownView;
class QLineEdit;
class TermInfo;

// The AI page of a terminal's side panel: the session's transcript as
// Markdown (a banner until something was said) over a question field. A
// question is echoed into the transcript between blank lines and sent with
// "type" 1; the answer is queued character by character and typed out by
// the session's typewriter. A session without state (a local shell, or SSH
// before its first monitor cycle) keeps the banner and drops questions.
class ItermAI : public QWidget
{
    Q_OBJECT
public:
    static constexpr int answerScrollMs = 1000;
    static constexpr int typingScrollMs = 100;

    explicit ItermAI(TermInfo *info, QWidget *parent = nullptr);

    // The Markdown shown while the session's transcript is empty.
    static QString bannerMarkdown();

    // Echoes question and asks the AI about it (Enter in the field).
    void submitQuestion(const QString &question);

    MarkdownView *transcript() const { return m_view; }
    QLineEdit *questionField() const { return m_question; }
    AiTypewriter *typewriter() const { return m_typewriter; }
    // Answers asked for here and not yet ended.
    int streamsRunning() const { return m_streams; }

signals:
    // An answer's stream ended (after success or failure).
    void answerEnded();

private:
    void showTranscript();

    QPointer<TermInfo> m_info;
    MarkdownView *m_view = nullptr;
    QLineEdit *m_question = nullptr;
    AiTypewriter *m_typewriter = nullptr;
    int m_streams = 0;
};
