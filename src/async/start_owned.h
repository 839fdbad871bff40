#pragma once

#include "platform/error_reporter.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <type_traits>
#include <utility>

// Starting asynchronous work that nobody awaits.
//
// A QCoro task runs to its end on its own once started, so dropping it is
// fine; two things are not: an exception escaping it would vanish inside the
// coroutine's promise, and a continuation that touches an object deleted
// meanwhile is a use-after-free. startOwned() handles both for every task
// the code starts and does not await:
//
// - the exception reaches the error reporter and the application goes on;
// - onDone (the result's consumer) runs only while the owner still lives.
//
// The body of the task itself is not guarded: a coroutine that is a member
// of the owner and touches `this` after an await must still check a
// QPointer after each await (the multi-step flows of a session, a monitor
// cycle). Prefer the shape that needs none: a free coroutine taking its
// inputs by value does the waiting, and the owner's part runs in onDone.
namespace start_owned_detail {

template<typename T, typename Deliver>
QCoro::Task<> run(QCoro::Task<T> task, Deliver deliver, QString where)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            deliver();
        } else {
            deliver(co_await std::move(task));
        }
    } catch (...) {
        ErrorReporter::instance().capture(std::current_exception(), where);
    }
}

} // namespace start_owned_detail

// Starts task for owner; onDone gets the result (nothing for a void task)
// only when owner still exists when the task ends.
template<typename T, typename Owner, typename Callback>
void startOwned(Owner *owner, QCoro::Task<T> &&task, Callback onDone, const QString &where)
{
    static_assert(std::is_base_of_v<QObject, Owner>);
    QPointer<Owner> guard(owner);
    if constexpr (std::is_void_v<T>) {
        auto deliver = [guard, onDone = std::move(onDone)]() mutable {
            if (guard)
                onDone();
        };
        auto running = start_owned_detail::run<T>(std::move(task), std::move(deliver), where);
        Q_UNUSED(running);
    } else {
        auto deliver = [guard, onDone = std::move(onDone)](T value) mutable {
            if (guard)
                onDone(std::move(value));
        };
        auto running = start_owned_detail::run<T>(std::move(task), std::move(deliver), where);
        Q_UNUSED(running);
    }
}

// Starts task for owner when only its side effects matter; the task guards
// its own body as described above.
template<typename Owner> void startOwned(Owner *owner, QCoro::Task<> &&task, const QString &where)
{
    startOwned(
        owner, std::move(task), [] {}, where);
}
