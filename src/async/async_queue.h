#pragma once

#include <coroutine>
#include <deque>
#include <utility>

// Values pushed by callbacks and taken one at a time by one coroutine: the
// completions of pipelined requests. Awaited through next().
template<typename T> class AsyncQueue
{
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue &) = delete;
    AsyncQueue &operator=(const AsyncQueue &) = delete;

    struct Awaiter
    {
        AsyncQueue *queue;
        bool await_ready() const noexcept { return !queue->m_items.empty(); }
        void await_suspend(std::coroutine_handle<> handle) { queue->m_handle = handle; }
        T await_resume()
        {
            T item = std::move(queue->m_items.front());
            queue->m_items.pop_front();
            return item;
        }
    };

    Awaiter next() { return Awaiter{this}; }

    void push(T item)
    {
        m_items.push_back(std::move(item));
        if (auto handle = std::exchange(m_handle, nullptr)) {
            handle.resume();
        }
    }

private:
    std::deque<T> m_items;
    std::coroutine_handle<> m_handle;
};
