/*
 * Checks how frames are read from a socket and handed to a callback. Bytes written to one end of a
 * socket pair go through readAvailableFrames into a FrameReader, which keeps an incomplete frame
 * until a later call brings the rest. The returned outcome says why a call ended: the socket was
 * empty or closed, the bytes were no frame, the callback asked to stop, or the budget was spent. A
 * test therefore has to use one reader for the whole life of its connection.
 */
#include <plugin/webview/FrameSocket.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace quill_ark::wire;

namespace
{
    // Owns both ends: the code under test reads from ends[0], the test writes to ends[1].
    struct SocketPair
    {
        int ends[2] {};

        SocketPair() { EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0); }
        ~SocketPair()
        {
            for (auto end : ends)
                if (end >= 0)
                    close (end);
        }

        // Nobody reads while a test writes, so everything written before the first read has to fit
        // in the socket's buffer, or the send would block.
        void write (const std::string& bytes) const
        {
            EXPECT_EQ (::send (ends[1], bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());
        }

        // The reading end then sees the end of the stream. The -1 keeps the destructor from
        // closing the same descriptor twice.
        void closeWriter() { close (ends[1]); ends[1] = -1; }
    };

    std::string frameBytes (MessageType type, std::vector<std::string> fields)
    {
        return encode ({ type, std::move (fields) }, maxBodyFromHelper).value();
    }
}

TEST (FrameSocket, CompleteFramesAreHandedOverAndAPartialOneWaits)
{
    SocketPair pair;
    // Sent in two parts: five bytes now, the rest after the first call.
    const auto third = frameBytes (MessageType::pageLoaded, { "juce://juce.backend/" });
    pair.write (frameBytes (MessageType::ready, { "4194307" })
                + frameBytes (MessageType::pageEvent, { R"({"eventId":"log"})" })
                + third.substr (0, 5));

    FrameReader reader (maxBodyFromHelper);
    std::vector<Frame> frames;
    const auto collect = [&] (const Frame& frame) { frames.push_back (frame); return true; };

    // The socket is a blocking one, yet the call has to come back when it is empty. Drained is the
    // outcome even though five bytes of the third frame wait in the reader.
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::drained);
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[0].fields[0], "4194307");
    EXPECT_EQ (frames[1].type, MessageType::pageEvent);

    pair.write (third.substr (5));
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::drained);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[2].fields[0], "juce://juce.backend/");

    // Comes after the last frame was completed, so the stream ends between frames and not inside
    // one.
    pair.closeWriter();
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::endOfStream);
}

TEST (FrameSocket, GarbageIsMalformedAndAStopRequestIsHonoured)
{
    {
        SocketPair pair;
        pair.write ("definitely not a frame");
        FrameReader reader (maxBodyFromHelper);
        // The callback would let reading go on, so the outcome can only come from the bytes
        // themselves.
        EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, [] (const Frame&) { return true; }), ReadOutcome::malformed);
    }

    {
        SocketPair pair;
        pair.write (frameBytes (MessageType::ready, { "1" }) + frameBytes (MessageType::ready, { "2" }));
        FrameReader reader (maxBodyFromHelper);
        int seen = 0;
        // Both frames are already in the socket, but a false from the callback keeps the second
        // from being handed over.
        EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, [&] (const Frame&) { ++seen; return false; }), ReadOutcome::stopped);
        EXPECT_EQ (seen, 1);
    }
}

TEST (FrameSocket, OneCallStopsReadingOnceItsBudgetIsSpentAndTheRestWaitsInTheSocket)
{
    struct Case
    {
        const char* what;
        // Counts frames first, then bytes. In each case one limit is tiny and the other far out of
        // reach, so the case shows that either one is enough to stop.
        ReadBudget budget;
    };

    // Each frame is larger than half a read, so no read holds two of them.
    const std::vector<Case> cases {
        { "a budget of frames", { 1, std::size_t { 1 } << 30 } },
        { "a budget of bytes",  { 1000, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SocketPair pair;

        for (const auto* name : { "a", "b", "c" })
            pair.write (frameBytes (MessageType::pageEvent, { std::string (40000, *name) }));

        FrameReader reader (maxBodyFromHelper);
        std::vector<char> seen;
        // A frame is filled with its own letter, so the first character tells which one arrived.
        const auto collect = [&] (const Frame& frame) { seen.push_back (frame.fields[0][0]); return true; };

        EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect, c.budget), ReadOutcome::budgetSpent);
        EXPECT_EQ (seen, std::vector<char> { 'a' });

        auto outcome = ReadOutcome::budgetSpent;
        // Spent budgets mean there may be more to read, so the caller has to call again. The cap
        // of ten turns a reader that makes no progress into a failure instead of an endless loop.
        for (int calls = 0; calls < 10 && outcome == ReadOutcome::budgetSpent; ++calls)
            outcome = readAvailableFrames (pair.ends[0], reader, collect, c.budget);

        EXPECT_EQ (outcome, ReadOutcome::drained);
        // Shows that the frames came in order, with none lost or repeated between calls.
        EXPECT_EQ (seen, (std::vector<char> { 'a', 'b', 'c' }));
    }
}

TEST (FrameSocket, FramesAlreadyReadAreAllHandledWhenTheBudgetRunsOut)
{
    SocketPair pair;

    // Ten tiny frames fit into a single read, unlike the large ones above.
    for (int i = 0; i < 10; ++i)
        pair.write (frameBytes (MessageType::pageLoaded, { std::to_string (i) }));

    FrameReader reader (maxBodyFromHelper);
    int seen = 0;

    // Nothing may be left in the reader where no socket event would fetch it.
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, [&] (const Frame&) { ++seen; return true; }, { 1, 1 }),
               ReadOutcome::budgetSpent);
    // The budget of one frame and one byte is spent at once, yet all ten arrive: it limits further
    // reading, not the handing over of what was read.
    EXPECT_EQ (seen, 10);

    Frame frame;
    // Asks the reader directly, because the count alone would not show a frame still held in it.
    EXPECT_EQ (reader.next (frame), FrameReader::Status::needMore);
}
