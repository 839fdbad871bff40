#pragma once

#include <vector>

// Horizontal tab stops, every eight columns until a program sets its own.
class TerminalTabStops
{
public:
    explicit TerminalTabStops(int cols) { resize(cols); }

    // New columns get the default stops; existing ones keep theirs.
    void resize(int cols);
    void reset();
    void set(int col);
    void clear(int col);
    void clearAll();
    // The next stop after `col`, or the last column.
    int next(int col) const;
    // The previous stop before `col`, or column 0.
    int previous(int col) const;

private:
    std::vector<bool> m_stops;
};
