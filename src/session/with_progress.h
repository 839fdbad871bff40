#pragma once

#include <QByteArray>
#include <functional>
#include <utility>

// A pass-through counter of the bytes of one file: every chunk adds its
// length to the running total, the callback hears the new total, and the
// chunk goes on unchanged.
class WithProgress
{
public:
    using Callback = std::function<void(qint64 total)>;

    explicit WithProgress(Callback onTotal)
        : m_onTotal(std::move(onTotal))
    {}

    QByteArray pass(QByteArray chunk)
    {
        m_total += chunk.size();
        if (m_onTotal)
            m_onTotal(m_total);
        return chunk;
    }

    qint64 total() const { return m_total; }

private:
    Callback m_onTotal;
    qint64 m_total = 0;
};
