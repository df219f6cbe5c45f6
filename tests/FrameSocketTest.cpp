#include <plugin/webview/FrameSocket.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace quill_ark::wire;

namespace
{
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

        void write (const std::string& bytes) const
        {
            EXPECT_EQ (::send (ends[1], bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());
        }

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
    const auto third = frameBytes (MessageType::pageLoaded, { "juce://juce.backend/" });
    pair.write (frameBytes (MessageType::ready, { "4194307" })
                + frameBytes (MessageType::pageEvent, { R"({"eventId":"log"})" })
                + third.substr (0, 5));

    FrameReader reader (maxBodyFromHelper);
    std::vector<Frame> frames;
    const auto collect = [&] (const Frame& frame) { frames.push_back (frame); return true; };

    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::drained);
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[0].fields[0], "4194307");
    EXPECT_EQ (frames[1].type, MessageType::pageEvent);

    pair.write (third.substr (5));
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::drained);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[2].fields[0], "juce://juce.backend/");

    pair.closeWriter();
    EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, collect), ReadOutcome::endOfStream);
}

TEST (FrameSocket, GarbageIsMalformedAndAStopRequestIsHonoured)
{
    {
        SocketPair pair;
        pair.write ("definitely not a frame");
        FrameReader reader (maxBodyFromHelper);
        EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, [] (const Frame&) { return true; }), ReadOutcome::malformed);
    }

    {
        SocketPair pair;
        pair.write (frameBytes (MessageType::ready, { "1" }) + frameBytes (MessageType::ready, { "2" }));
        FrameReader reader (maxBodyFromHelper);
        int seen = 0;
        EXPECT_EQ (readAvailableFrames (pair.ends[0], reader, [&] (const Frame&) { ++seen; return false; }), ReadOutcome::stopped);
        EXPECT_EQ (seen, 1);
    }
}
