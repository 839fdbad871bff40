#pragma once

#include <coroutine>
#include <optional>
#include <utility>

// A value delivered once by a callback and awaited by one coroutine: a reply
// routed by request id turned into a co_await. Awaited through wait(), a small
// awaiter pointing here, so the compiler can never await a copy of it.
template<typename T> class OneShot
{
public:
    OneShot() = default;
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    struct Awaiter
    {
        OneShot *slot;
        bool await_ready() const noexcept { return slot->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { slot->m_handle = handle; }
        T await_resume() { return std::move(*slot->m_value); }
    };

    Awaiter wait() { return Awaiter{this}; }
    bool isSet() const { return m_value.has_value(); }

    void set(T value)
    {
        if (m_value) {
            return;
        }
        m_value = std::move(value);
        if (auto handle = std::exchange(m_handle, nullptr)) {
            handle.resume();
        }
    }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_handle;
};
