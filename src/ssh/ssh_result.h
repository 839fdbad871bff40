#pragma once

#include "ssh/ssh_error.h"

#include <utility>
#include <variant>

// A value or the SshError that prevented it; the layer's one error convention.
template<typename T> class SshResult
{
public:
    // Only so that results can be awaited synchronously in tests.
    SshResult()
        : m_data(std::in_place_index<1>,
                 SshError(SshError::Kind::Protocol, QStringLiteral("No result")))
    {}
    SshResult(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {}
    SshResult(SshError error)
        : m_data(std::in_place_index<1>, std::move(error))
    {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() { return std::get<0>(m_data); }
    const T &value() const { return std::get<0>(m_data); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    SshError error() const { return ok() ? SshError() : std::get<1>(m_data); }

private:
    std::variant<T, SshError> m_data;
};
