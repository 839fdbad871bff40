#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts the output of a `top` that keeps running in batch mode into its
// frames. A frame starts at top's "top - " header line; it is complete at its
// second empty line (the one after the process table, the first comes after
// the summary) or, failing that, when the next header arrives. procps' top
// prints that empty line as it starts the next frame, so there a frame is
// complete one delay after it began. Only the latest complete frame is kept.
// Held bytes are bounded: a frame (or a line before any header) that
// outgrows the limit ends the stream.
class TopFrameReader
{
public:
    explicit TopFrameReader(qsizetype maxFrame);

    // Takes what arrived; true when a new frame was completed by it.
    bool feed(QByteArrayView data);

    // The latest complete frame, empty before the first.
    const QByteArray &latestFrame() const { return m_latest; }

    bool overflowed() const { return m_overflowed; }

    // How many frames were completed. top measures each frame's CPU shares
    // since the frame before, so only from the second on are they a load.
    int framesCompleted() const { return m_framesCompleted; }

private:
    void takeLine(QByteArrayView line, bool &completed);
    void completeFrame(bool &completed);

    qsizetype m_maxFrame;
    QByteArray m_partialLine;
    QByteArray m_frame;
    QByteArray m_latest;
    bool m_inFrame = false;
    int m_emptyLines = 0;
    int m_framesCompleted = 0;
    bool m_overflowed = false;
};
