#pragma once

// Headers moc reads hold a WaitQueue, and moc reads them as C++17, where
// <coroutine> parses only after a Qt header.
#include <QtGlobal>
#include <coroutine>
#include <vector>

// Coroutines parked until their owner wakes them: a connection's pump when it
// runs again (new bytes on the socket, room to write, a deadline), a monitor
// loop when its state changes. Waking takes the whole list first, so a
// coroutine that parks again while being woken waits for the next round.
class WaitQueue
{
public:
    struct Awaiter
    {
        WaitQueue *queue;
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
