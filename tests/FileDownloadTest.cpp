#include "foundation/ApiSettings.h"
#include "foundation/FileDownload.h"
#include "support/LogCapture.h"
#include "support/StandInApi.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quill_ark;
using quill_ark::testing::Reply;

namespace
{
class FileDownload : public quill_ark::testing::StandInApiTest
{
protected:
    juce::File target() const { return folder / "stem.wav"; }
    /** Whether any part file of the target is left in the folder. */
    bool partFileLeft() const { return ! folder.get().findChildFiles (juce::File::findFiles, false, "stem.wav*.part").isEmpty(); }

    void TearDown() override
    {
        // The limit is shared by the whole process, so the default is put back here even when a
        // test stops halfway.
        api::setMaxDownloadBytesForTesting (-1);
        StandInApiTest::TearDown();
    }

    quill_ark::testing::TemporaryFolder folder;
};
} // namespace

TEST_F (FileDownload, FailuresKeepThePreviousFileAndLeaveNoPartialFile)
{
    api::setMaxDownloadBytesForTesting (100);

    // Three of these failures have status 200, since the answer began well and only its body was
    // at fault. A caller must therefore go by the returned bool and not by the status. The 101
    // bytes are one more than the limit set above.
    struct Case { const char* name; Reply reply; int status; };
    const Case cases[] = {
        { "not found", Reply::text (404, "missing"), 404 },
        { "larger than the limit", Reply::text (200, std::string (101, 'x')), 200 },
        { "cut short", Reply::text (200, "0123456789").droppingAfter (4), 200 },
        { "empty", Reply::text (200, ""), 200 },
        { "server error", Reply::text (503, "busy"), 503 },
    };

    for (auto& c : cases)
    {
        // Written anew for each case, so damage done by one does not carry over into the next.
        target().replaceWithText ("previous");
        server.on ("GET", "/file", c.reply);
        // A value no case expects, so the check also shows that the download sets it.
        int status = -1;

        EXPECT_FALSE (api::download (juce::String (url ("/file")), target(), nullptr, &status)) << c.name;
        EXPECT_EQ (status, c.status) << c.name;
        EXPECT_EQ (target().loadFileAsString(), "previous") << c.name;
        EXPECT_FALSE (partFileLeft()) << c.name;
    }
}

TEST_F (FileDownload, ACutShortDownloadNamesBothCounts)
{
    // The server announces ten bytes and closes after four, which is the only sign that the file
    // is incomplete.
    server.on ("GET", "/file", Reply::text (200, "0123456789").droppingAfter (4));
    quill_ark::testing::LogCapture captured;

    EXPECT_FALSE (api::download (juce::String (url ("/file")), target()));
    EXPECT_TRUE (captured.contains ("cut short at 4 of 10 bytes downloading stem.wav"));
}

TEST_F (FileDownload, AnAnswerLargerThanTheLimitSaysSo)
{
    api::setMaxDownloadBytesForTesting (1000);
    server.on ("GET", "/file", Reply::text (200, std::string (1001, 'x')));
    quill_ark::testing::LogCapture captured;

    EXPECT_FALSE (api::download (juce::String (url ("/file")), target()));
    EXPECT_TRUE (captured.contains ("stem.wav is larger than the 1000 bytes a download may be; nothing was kept"));

    // The default is back, and the same 1001 bytes now pass, so the limit alone had refused them.
    api::setMaxDownloadBytesForTesting (-1);
    EXPECT_GE (api::getMaxDownloadBytes(), (juce::int64) 256 * 1024 * 1024);
    EXPECT_TRUE (api::download (juce::String (url ("/file")), target()));
    EXPECT_EQ (target().getSize(), 1001);
}

TEST_F (FileDownload, StalePartFilesOfThisNamingGoWithTheNextDownloadToTheFolder)
{
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const auto makeFile = [this] (const char* name, juce::Time modified)
    {
        const auto file = folder / name;
        file.replaceWithText ("partial");
        file.setLastModificationTime (modified);
        return file;
    };

    // Part files are named after the target, then a dot, hex digits and .part; "1f" is enough. The
    // second belongs to another target, but a download cleans the whole folder.
    const juce::File stale[] = { makeFile ("stem.wav.00ab12cd34ef5678.part", hourAgo), makeFile ("other.wav.1f.part", hourAgo) };
    const juce::File kept[] = {
        makeFile ("notes.part", hourAgo),                                        // not this naming
        makeFile ("take.wav.not-hex.part", hourAgo),                             // not this naming
        makeFile ("other.wav.00ab12cd34ef9999.part", juce::Time::getCurrentTime()) // may still be written
    };

    server.on ("GET", "/file", Reply::text (200, "whole"));
    EXPECT_TRUE (api::download (juce::String (url ("/file")), target()));

    for (const auto& file : stale)
        EXPECT_FALSE (file.exists()) << file.getFileName();

    for (const auto& file : kept)
        EXPECT_TRUE (file.exists()) << file.getFileName();
}

TEST_F (FileDownload, DownloadsOnSeveralThreadsAtOnceEachKeepTheirWholeFile)
{
    const std::string body (200000, 'b');
    // The delay keeps the first answer open while the other threads start, so the downloads
    // overlap.
    server.on ("GET", "/file", Reply::text (200, body).withDelay (50));

    std::vector<std::thread> threads;
    // Each thread writes only its own element and the test reads them after joining, so no lock is
    // needed.
    bool succeeded[4] = {};

    // The index is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([&, i] { succeeded[i] = api::download (juce::String (url ("/file")), folder / ("take-" + juce::String (i) + ".wav")); });

    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (succeeded[i]) << i;
        EXPECT_EQ ((folder / ("take-" + juce::String (i) + ".wav")).getSize(), (juce::int64) body.size());
    }

    EXPECT_TRUE (folder.get().findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());
}

TEST_F (FileDownload, ACompleteAnswerReplacesTheFileWhole)
{
    const std::string body (300000, 'a');
    server.on ("GET", "/file", Reply::text (200, body));
    // An existing target shows that success replaces the old content and does not append to it.
    target().replaceWithText ("previous");
    int status = 0;

    EXPECT_TRUE (api::download (juce::String (url ("/file")), target(), nullptr, &status));
    EXPECT_EQ (status, 200);
    EXPECT_EQ (target().getSize(), (juce::int64) body.size());
    EXPECT_FALSE (partFileLeft());
}

TEST_F (FileDownload, AnAddressWithASignatureIsRequestedExactlyAsGiven)
{
    server.on ("GET", "/file", Reply::text (200, "0123456789"));
    // A signature covers the address as written, so decoding %2F or sorting b=2 and a=1 would make
    // it invalid.
    const std::string query = "?X-Amz-Signature=a%2Fb%3D&b=2&a=1";

    EXPECT_TRUE (api::download (juce::String (url ("/file" + query)), target()));
    EXPECT_EQ (server.requests().at (0).target, "/file" + query);
    // The signature is what grants access, so neither the application id nor the token goes along.
    EXPECT_FALSE (server.requests().at (0).hasHeader ("x-application-id"));
    EXPECT_FALSE (server.requests().at (0).hasHeader ("Authorization"));
}

TEST_F (FileDownload, ACancelledDownloadLeavesNothing)
{
    server.on ("GET", "/file", Reply::text (200, std::string (100000, 'x')).hangingAfterHeaders (1000));
    target().replaceWithText ("previous");

    api::CancelToken token;
    // Written by the cancelling thread and read by this one.
    std::atomic<juce::uint32> cancelledAt { 0 };
    std::thread canceller ([&]
    {
        // Cancelled only once the answer's first bytes are in the part file,
        // so the cancel lands in the middle of the body.
        const auto end = juce::Time::getMillisecondCounter() + 30000;

        // The time limit ends the wait even if no part file ever appears, so the join below cannot
        // hang.
        while (! partFileLeft() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        // Taken before the cancel, so the time measured covers everything the cancel sets off.
        cancelledAt = juce::Time::getMillisecondCounter();
        token.cancel();
    });

    int status = 0;
    const auto ok = api::download (juce::String (url ("/file")), target(), &token, &status);
    const auto returnedAt = juce::Time::getMillisecondCounter();
    canceller.join();

    EXPECT_FALSE (ok);
    // The headers had arrived before the cancel, so their status is kept.
    EXPECT_EQ (status, 200);
    // Both times are unsigned, so a download that returned before the cancel would wrap to a huge
    // difference and fail here too.
    EXPECT_LT (returnedAt - cancelledAt.load(), 3000u);
    EXPECT_EQ (target().loadFileAsString(), "previous");
    EXPECT_FALSE (partFileLeft());
}

TEST_F (FileDownload, ATokenCancelledBeforehandSendsNothing)
{
    server.on ("GET", "/file", Reply::text (200, "data"));
    api::CancelToken token;
    token.cancel();
    quill_ark::testing::LogCapture captured;

    EXPECT_FALSE (api::download (juce::String (url ("/file")), target(), &token));
    EXPECT_EQ (server.requestCount(), 0u);
    // There was no previous file here, so this shows that an abandoned download does not create
    // one.
    EXPECT_FALSE (target().exists());
    EXPECT_TRUE (captured.contains ("  <- abandoned downloading stem.wav"));
}

TEST_F (FileDownload, RefusedAddressesTouchNoFile)
{
    // The file exists, so a download that accepted file addresses would succeed and be noticed.
    const auto source = folder / "source.txt";
    source.replaceWithText ("local secret");

    for (auto address : { "file://" + source.getFullPathName(), juce::String ("http://example.org/x") })
    {
        int status = -1;
        EXPECT_FALSE (api::download (address, target(), nullptr, &status)) << address;
        // The preset -1 is overwritten with 0, as there was no answer to take a code from.
        EXPECT_EQ (status, 0);
        EXPECT_FALSE (target().exists());
    }
}
