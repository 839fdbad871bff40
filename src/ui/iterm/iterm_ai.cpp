/*
 * Lets the user put questions to the AI and shows the session's transcript. A question and the
 * pieces of its answer are appended to the queue in TermInfo, the typewriter moves them into the
 * transcript, and the resulting change signal makes showTranscript render it anew. Nothing is
 * written to the view directly, so question, answer and failure text appear in the order they were
 * queued.
 */
#include "ui/iterm/iterm_ai.h"

#include "async/start_owned.h"
#include "cloud/ai_exchange.h"
#include "core/build_settings.h"
#include "core/logging.h"
#include "core/translator.h"
#include "session/term_info.h"
#include "ui/iterm/ai_typewriter.h"
#include "ui/iterm/markdown_view.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

ItermAI::ItermAI(TermInfo *info, QWidget *parent)
    : QWidget(parent)
    , m_info(info)
{
    setObjectName(QStringLiteral("itermAi"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_view = new MarkdownView(this);
    m_view->setObjectName(QStringLiteral("aiTranscript"));
    column->addWidget(m_view, 1);

    m_question = new QLineEdit(this);
    m_question->setObjectName(QStringLiteral("aiQuestion"));
    m_question->setFixedHeight(35);
    m_question->setPlaceholderText(i18n(QStringLiteral("请输入您的问题")));
    m_question->setStyleSheet(
        QStringLiteral("QLineEdit{background:rgba(0,0,0,138);border:none;border-radius:10px;"
                       "padding:0 10px;color:#E0E0E0;}"));
    connect(m_question, &QLineEdit::returnPressed, this,
            [this] { submitQuestion(m_question->text()); });
    auto *fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(16, 0, 16, 0);
    fieldRow->addWidget(m_question);
    column->addLayout(fieldRow);

    // The typewriter belongs to the session's page: it lives and dies with
    // the tab and stops when the session's state is closed.
    m_typewriter = new AiTypewriter(info, this);
    if (m_info) {
        connect(m_info, &TermInfo::aiChanged, this, &ItermAI::showTranscript);
        connect(m_typewriter, &AiTypewriter::typed, this,
                [this] { m_view->scrollToEnd(typingScrollMs); });
    }
    // The signal reports later changes only, so a transcript that already exists, or the banner,
    // is shown here.
    showTranscript();
    m_typewriter->start();
}

QString ItermAI::bannerMarkdown()
{
    return QStringLiteral("![Kestrun大模型](") + BuildSettings::imageUrl() +
           QStringLiteral("/ai_banner.png)");
}

void ItermAI::showTranscript()
{
    const QString text = m_info ? m_info->ai() : QString();
    m_view->setMarkdownText(text.isEmpty() ? bannerMarkdown() : text);
}

void ItermAI::submitQuestion(const QString &question)
{
    // Without the session's state there is no transcript to answer into.
    if (!m_info || !m_info->present() || m_info->isClosed())
        return;
    // The blank lines make the question a Markdown paragraph of its own, apart from the answers
    // before and after it.
    m_info->appendAiInfo(QStringLiteral("\n\n") + question + QStringLiteral("\n\n"));

    // Pieces can arrive after the page or the session's state is gone, so the callbacks hold
    // guarded pointers and test them at each call.
    QPointer<ItermAI> self(this);
    QPointer<TermInfo> info = m_info;
    // Shared by both callbacks: it tells a failure before the first piece from one in the middle
    // of an answer.
    auto started = std::make_shared<bool>(false);
    auto piece = [self, info, started](const QString &text) {
        *started = true;
        if (!self || !info)
            return;
        // Clearing waits for a piece of the answer, so a question that fails before any arrives
        // stays in the field and can be sent again.
        self->m_question->clear();
        info->appendAiInfo(text);
    };
    // Said in the transcript, where the answer was awaited: a question
    // followed by nothing leaves the user guessing.
    auto failed = [info, started](const QString &why) {
        qCInfo(lcUi).noquote() << "AI question failed:" << why;
        if (info && !info->isClosed())
            // The echoed question already ends in a blank line.
            info->appendAiInfo((*started ? QStringLiteral("\n\n> ") : QStringLiteral("> ")) +
                               AiExchange::failureReason(why, *started) + QStringLiteral("\n\n"));
    };
    // A count rather than a flag, because another question may be sent while an answer is still
    // running.
    ++m_streams;
    startOwned(
        this, AiExchange::ask(AiExchange::Kind::Question, question, {}, failed, piece, this),
        [this] {
            --m_streams;
            m_view->scrollToEnd(answerScrollMs);
            emit answerEnded();
        },
        QStringLiteral("AI question"));
}
