#pragma once

#include "platform/error_reporter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <utility>

// Starts an asynchronous operation whose result nobody awaits. An exception
// it lets escape would otherwise vanish inside the coroutine's promise; here
// it reaches the error reporter and the application goes on.
namespace guarded_detail {
inline QCoro::Task<> run(QCoro::Task<> task, QString where)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ErrorReporter::instance().capture(std::current_exception(), where);
    }
}
} // namespace guarded_detail

inline void startGuarded(QCoro::Task<> &&task, const QString &where)
{
    // Dropping the returned task is fine: a QCoro task runs to its end on its
    // own once started.
    auto running = guarded_detail::run(std::move(task), where);
    Q_UNUSED(running);
}
