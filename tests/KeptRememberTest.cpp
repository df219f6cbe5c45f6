// A remember (a drag's record) never waits for the process's worker: the
// worker lists and reads the journal without holding what a remember holds,
// and a record written meanwhile stays in every snapshot.

#include "services/KeptDownloads.h"
#include "services/KeptJournal.h"
#include "support/KeptHome.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

using namespace quill_ark;
using quill_ark::testing::pumpUntil;

namespace
{
/** Generous: a Debug build on a busy two-core machine. */
constexpr int deadlineMs = 120000;

/** Holds the worker before it reads a record of the journal, once it has
    read as many as it is let (none at first), until it is let read more
    (or the deadline passed). */
class HeldReading
{
public:
    HeldReading()
    {
        kept_journal::setBeforeReadingForTesting ([this]
        {
            if (auto* thread = juce::Thread::getCurrentThread(); thread == nullptr || thread->getThreadName() != "Quillark kept index")
                return;

            for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
                 read >= allowed && juce::Time::getMillisecondCounter() < end;)
            {
                held = true;
                juce::Thread::sleep (1);
            }

            held = false;
            ++read;
        });
    }

    ~HeldReading()
    {
        allowed = 1 << 30;
        kept_journal::setBeforeReadingForTesting ({});
    }

    std::atomic<bool> held { false };
    std::atomic<int> allowed { 0 };

private:
    std::atomic<int> read { 0 };
};

using KeptRemember = quill_ark::testing::KeptHome;
} // namespace

TEST_F (KeptRemember, NeverWaitsForTheWorkerReadingTheJournalAndStaysInEverySnapshotMeanwhile)
{
    // Records other processes left, which the worker reads one by one.
    for (const auto* uri : { "stem://left/0", "stem://left/1" })
        ASSERT_EQ (kept_journal::changesIn (kept_journal::append (index(), { { uri, otherKept.getFullPathName() } },
                                                                  kept_index_file::Durability::onDisk)),
                   1u);

    HeldReading reading;
    const KeptDownloads::Holder holder;
    ASSERT_TRUE (pumpUntil ([&] { return reading.held.load(); }, deadlineMs));

    // A drag keeps a stem while the worker is in the middle of the journal.
    auto remembering = std::async (std::launch::async, [this] { KeptDownloads::remember ("stem://mine", kept); });
    const auto rememberedMeanwhile = remembering.wait_for (std::chrono::seconds (30)) == std::future_status::ready;

    // The reading that was under way reads the two records it listed and
    // answers the readers waiting, the worker held at any record it reads
    // after them: the record it could not have listed is there.
    std::optional<KeptIndexSnapshot> given;
    KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& snapshot) { given = snapshot; });
    reading.allowed = 2;
    remembering.wait();
    ASSERT_TRUE (pumpUntil ([&] { return given.has_value(); }, deadlineMs));
    reading.allowed = 1 << 30;

    EXPECT_TRUE (rememberedMeanwhile) << "the remember waited for the worker's reading of the journal";
    EXPECT_EQ (KeptDownloads::findIn (*given, "stem://mine"), kept);
    EXPECT_EQ (KeptDownloads::findIn (*given, "stem://left/0"), otherKept);
    EXPECT_EQ (KeptDownloads::findIn (*given, "stem://left/1"), otherKept);
    EXPECT_EQ (KeptDownloads::findIn (readByAnotherProcess(), "stem://mine"), kept);
}
