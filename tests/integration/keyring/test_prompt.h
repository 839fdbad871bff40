/*
 * Scripts the password side of an unlock: a test fills the answers, passes the prompt on, then
 * reads back the requests and their times.
 */
#pragma once

#include "platform/at_rest_key_unlock.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <memory>

// Canned master passwords for AtRestKeyUnlock, one per question, with what
// was asked and when.
struct CannedPasswords
{
    QStringList answers;
    QList<AtRestKeyUnlock::PasswordRequest> asked;
    QList<qint64> askedAtMs;
    QElapsedTimer clock;

    static AtRestKeyUnlock::PasswordPrompt prompt(const std::shared_ptr<CannedPasswords> &canned)
    {
        // Times count from this call, not from the first question, so compare differences.
        canned->clock.start();
        return
            [canned](
                AtRestKeyUnlock::PasswordRequest request) -> QCoro::Task<std::optional<QString>> {
                canned->asked.append(request);
                canned->askedAtMs.append(canned->clock.elapsed());
                // With answers {a, b}, the third request is declined.
                if (canned->answers.isEmpty())
                    co_return std::nullopt;
                co_return canned->answers.takeFirst();
            };
    }
};
