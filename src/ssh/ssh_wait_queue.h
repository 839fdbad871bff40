#pragma once

#include <coroutine>
#include <vector>

// Coroutines parked until the connection's pump runs again (new bytes on the
// socket, room to write, a deadline). Waking takes the whole list first, so a
// coroutine that parks again while being woken waits for the next round.
class SshWaitQueue
{
public:
    struct Awaiter
    {
        SshWaitQueue *queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { queue->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }
    bool isEmpty() const { return m_waiting.empty(); }

    // Returns how many coroutines were resumed.
    int wakeAll()
    {
        std::vector<std::coroutine_handle<>> handles;
        handles.swap(m_waiting);
        for (auto handle : handles) {
            handle.resume();
        }
        return int(handles.size());
    }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
};
