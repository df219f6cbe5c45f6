// The range copies a run uploads (a trimmed clip's, a cropped reference's)
// are written on the run's preparation worker, never inside the "generate"
// handler on the message thread.

#include "foundation/AudioFormats.h"
#include "foundation/CancelToken.h"
#include "foundation/FileNames.h"
#include "support/GenerationPage.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "workspace/RangeExport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <cmath>

namespace quill_ark
{
namespace
{
using testing::GenerationPage;

/** A stereo 24-bit file of `samples` frames at 44.1 kHz, a different tone on
    each channel, in the format its extension names. */
juce::File writeTone (const juce::File& file, int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);

    // The second channel runs at twice the first one's frequency, so swapped or duplicated
    // channels would change the bytes. A peak of 0.25 stays well clear of clipping.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (0.01 * (c + 1) * i));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // An `EXPECT`, because GoogleTest's `ASSERT` macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE (testing::writeAudioFile (*formats.findFormatForFileExtension (file.getFileExtension()), file, buffer, 44100.0, 24));
    return file;
}

/** Samples [first, last) of the source as a 24-bit WAV written in one go,
    as range copies were written before they moved to a worker. */
juce::MemoryBlock copiedInOneGo (const juce::File& source, juce::int64 first, juce::int64 last)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    juce::MemoryBlock bytes;

    if (reader == nullptr)
        return bytes;

    // The stream replaces the block's contents. The depth is fixed at 24 bits whatever the source
    // has, while rate and channel count follow the source.
    auto writer = createWavWriter (std::make_unique<juce::MemoryOutputStream> (bytes, false), reader->sampleRate,
                                   reader->numChannels, 24);
    EXPECT_TRUE (writer != nullptr && writer->writeFromAudioReader (*reader, first, last - first));
    // The writer has to be destroyed before the block is returned: that is when the WAV header
    // gets its final sizes and the memory stream trims the block to what was written.
    writer.reset();
    return bytes;
}

/** A mono format read from any ".counted" file: silence of `length` frames,
    counting the frames handed out and cancelling a token once `cancelAfter`
    of them are. */
class CountedFormat final : public juce::AudioFormat
{
public:
    // The token is kept by reference and has to outlive the format and its readers.
    CountedFormat (juce::int64 frames, juce::int64 cancelAfterFrames, api::CancelToken& tokenToCancel)
        : juce::AudioFormat ("Counted", ".counted"), length (frames), cancelAfter (cancelAfterFrames), token (tokenToCancel)
    {
    }

    std::atomic<juce::int64> handedOut { 0 };

    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    // The base reader takes ownership of the stream, but nothing reads from it: the frames are
    // made up, so the file's contents do not matter.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool) override { return new Reader (stream, *this); }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    struct Reader final : juce::AudioFormatReader
    {
        Reader (juce::InputStream* stream, CountedFormat& f) : juce::AudioFormatReader (stream, "Counted"), format (f)
        {
            sampleRate = 44100.0;
            bitsPerSample = 16;
            numChannels = 1;
            // The length comes from the format and not from the file, which lets a file of three
            // characters pass for ten minutes of audio.
            lengthInSamples = format.length;
        }

        // A null entry in `destChannels` is a channel the caller does not want, and it is skipped.
        // The samples are silent because the test is about how many are asked for.
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64, int numSamples) override
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    juce::zeromem (destChannels[c] + startOffsetInDestBuffer, sizeof (int) * (size_t) numSamples);

            // The atomic addition yields the new total, so the token is cancelled during the very
            // read that reaches the limit. That read still succeeds, which means the copy has to
            // notice the token by itself and is not stopped by a read error.
            if ((format.handedOut += numSamples) >= format.cancelAfter)
                format.token.cancel();

            return true;
        }

        CountedFormat& format;
    };

    const juce::int64 length, cancelAfter;
    api::CancelToken& token;
};

// Adds trimmed material straight to the workspace, so that each clip or cropped reference in a run
// needs a range copy from the worker.
struct GenerationCopies : GenerationPage
{
    /** A context clip of the file at 0 s, trimmed to samples [first, last). */
    int addTrimmedClip (const juce::File& file, juce::int64 first, juce::int64 last)
    {
        // The clip is appended before the call returns, so `back()` is the new one. Its length
        // then has to be brought in line with the trim: samples 44100 to 132300 at 44.1 kHz make 2
        // s.
        clips.addClipNow (file, "Audio file", 0.0);
        auto& clip = workspace.clips.back();
        clip.startSample = first;
        clip.endSample = last;
        clip.durationSeconds = (double) (last - first) / clip.sampleRate;
        return clip.id;
    }

    /** A reference of the file cropped to samples [first, last). */
    void addCroppedReference (int id, const juce::File& file, juce::int64 first, juce::int64 last)
    {
        WorkspaceState::AudioReference reference;
        reference.id = id;
        reference.file = file;
        // Matches the rate `writeTone` uses, so a range of 44100 samples is one second.
        reference.sampleRate = 44100.0;
        reference.sourceDurationSeconds = 10.0;
        reference.startSample = first;
        reference.endSample = last;
        reference.durationSeconds = (double) (last - first) / 44100.0;
        workspace.references.push_back (reference);
    }

    // Every run built here names one clip at 0 s and reference 1, with a duration of 2 s so that a
    // mix is due as well.
    static juce::String payload (const juce::String& requestId, int clip)
    {
        return R"({"requestId": ")" + requestId + R"(", "contextDuration": 2.0, "context": [{"id": )" + juce::String (clip)
               + R"(, "startTime": 0}], "references": [{"id": 1}]})";
    }
};

TEST_F (GenerationCopies, TheHandlerReturnsBeforeAnyCopyIsWrittenAndTheRunsGoOnInOrderOnceTheyAre)
{
    const auto source = writeTone (home / "long.flac", 441000);
    // The clip takes seconds 1 to 3 of the file and the reference seconds 2 to 4, so the two
    // copies come from one source but need separate files.
    const auto clip = addTrimmedClip (source, 44100, 132300);
    addCroppedReference (1, source, 88200, 176400);

    // Each copy waits on the worker until the test lets it go (10 s at the most).
    juce::WaitableEvent release (true);
    std::atomic<int> copiesAsked { 0 };
    // Runs on the preparation worker while the test thread reads the count, hence the atomic.
    beforeCopy = [&] (const juce::File&)
    {
        ++copiesAsked;
        release.wait (10000);
    };

    // The second run is asked for while the first is held up in its copy, so it has to queue
    // behind it.
    view.dispatch ("generate", juce::JSON::parse (payload ("req-a", clip)));
    view.dispatch ("generate", juce::JSON::parse (payload ("req-b", clip)));

    // Both handlers are back while no copy is written: the page has heard
    // nothing yet and nothing went to the service.
    EXPECT_TRUE (events->isPreparing());
    EXPECT_TRUE (exportFolder.findChildFiles (juce::File::findFiles, true).isEmpty());
    EXPECT_TRUE (view.sent.empty());
    EXPECT_TRUE (submitted.empty());

    // The event is of the manual-reset kind, so this one signal releases the waiting copy and the
    // later ones too.
    release.signal();
    ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 30000));
    // Two runs with two copies each. The hook is reached for the second run as well, although it
    // names the same ranges as the first.
    EXPECT_EQ (copiesAsked.load(), 4);

    ASSERT_EQ (submitted.size(), 2u);
    EXPECT_EQ (submitted[0].requestId, "req-a");
    EXPECT_EQ (submitted[1].requestId, "req-b");

    for (const auto& request : submitted)
    {
        ASSERT_EQ (request.context.size(), 1);
        // Both requests point to the same files, because a copy's path depends on the source, the
        // range and the rate, not on the run.
        EXPECT_EQ (request.context[0].file, copyOf (source, 44100, 132300, 44100.0));
        EXPECT_DOUBLE_EQ (request.context[0].duration, 2.0);
        ASSERT_EQ (request.references.size(), 1);
        EXPECT_EQ (request.references[0], copyOf (source, 88200, 176400, 44100.0));
    }

    const auto mixes = view.sentNamed ("contextMixdown");
    ASSERT_EQ (mixes.size(), 2u);
    EXPECT_EQ (mixes[0]["requestId"].toString(), "req-a");
    EXPECT_EQ (mixes[1]["requestId"].toString(), "req-b");
}

TEST_F (GenerationCopies, TheCopiesHoldTheSameBytesAsACopyWrittenInOneGo)
{
    // Longer than one block of the copy, from a FLAC and a WAV source.
    const auto flac = writeTone (home / "take.flac", 300000);
    const auto wav = writeTone (home / "ref.wav", 300000);
    // The bounds are odd on purpose: 199002 and 199999 frames do not divide into round blocks, so
    // the last, partial block is tested too.
    const auto clip = addTrimmedClip (flac, 1001, 200003);
    addCroppedReference (1, wav, 70001, 270000);

    view.dispatch ("generate", juce::JSON::parse (payload ("req-same", clip)));
    ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 30000));
    ASSERT_EQ (submitted.size(), 1u);
    const auto& request = submitted.front();

    struct Case { juce::File copy, source; juce::int64 first, last; };
    ASSERT_EQ (request.context.size(), 1);
    ASSERT_EQ (request.references.size(), 1);
    const Case cases[] = { { request.context[0].file, flac, 1001, 200003 }, { request.references[0], wav, 70001, 270000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source.getFileName());
        EXPECT_EQ (c.copy, copyOf (c.source, c.first, c.last, 44100.0));

        juce::MemoryBlock written;
        ASSERT_TRUE (c.copy.loadFileAsData (written));
        const auto expected = copiedInOneGo (c.source, c.first, c.last);
        // A stereo frame at 24 bits takes 6 bytes, so the first range holds 1194012 bytes of audio
        // and the header comes on top. This keeps two empty blocks from passing as equal.
        EXPECT_GT (expected.getSize(), (size_t) (c.last - c.first) * 6);
        EXPECT_TRUE (written == expected) << written.getSize() << " bytes against " << expected.getSize();
    }
}

TEST_F (GenerationCopies, AClipOrReferenceThatCannotBePreparedStopsTheRunBeforeTheServiceHearsOfIt)
{
    struct Case
    {
        const char* what;
        /** Done on the worker just before the copy of this file. */
        std::function<void (const juce::File& clip, const juce::File& reference)> spoil;
        const char* code;
        const char* file;
        // The default lets the rows about copies leave it out; the last row alone sets it to
        // false.
        bool cropped = true;
    };

    // Each way of failing has its own code. A file of 50 samples is readable but ends before the
    // range starts at sample 100, so it is empty and not unreadable. In the fifth case a plain
    // file sits where the folder should be, so no copy can be created.
    const Case cases[] = {
        { "the clip's file deleted", [] (const juce::File& clip, const juce::File&) { clip.deleteFile(); }, "materialGone", "take.wav" },
        { "the reference's file deleted", [] (const juce::File&, const juce::File& reference) { reference.deleteFile(); },
          "materialGone", "ref.wav" },
        { "the clip's file no longer audio", [] (const juce::File& clip, const juce::File&) { clip.replaceWithText ("text"); },
          "materialUnreadable", "take.wav" },
        { "the clip's file cut shorter than its range", [] (const juce::File& clip, const juce::File&)
          { writeTone (clip, 50); }, "materialEmpty", "take.wav" },
        { "no folder for the copies", [this] (const juce::File&, const juce::File&) { exportFolder.deleteRecursively(); exportFolder.replaceWithText ("a file"); },
          "materialNotWritten", "take.wav" },
        { "an uncropped reference's file deleted", [] (const juce::File&, const juce::File& reference) { reference.deleteFile(); },
          "materialGone", "ref.wav", false },
    };

    int run = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        workspace.clips.clear();
        workspace.references.clear();
        // Removes the plain file the fifth case leaves at this path as well as an ordinary folder.
        exportFolder.deleteRecursively();
        view.sent.clear();
        // Both sources are written anew, since the case before may have deleted, shortened or
        // overwritten one of them.
        const auto clipFile = writeTone (home / "take.wav", 88200);
        const auto referenceFile = writeTone (home / "ref.wav", 441000);
        const auto clip = addTrimmedClip (clipFile, 100, 44200);
        addCroppedReference (1, referenceFile, c.cropped ? 100 : 0, c.cropped ? 44200 : -1);
        const auto clipsBefore = workspace.clips.size();
        // An uncropped reference goes as it is, with no copy to wait for.
        bool spoilt = ! c.cropped;

        // The damage is done before the message is sent, so here it is the handling of a file
        // uploaded as it is that must notice the loss.
        if (spoilt)
            c.spoil (clipFile, referenceFile);

        // The hook is called for every copy, and the exchange makes the damage happen once, before
        // the first. With an uncropped reference the flag starts true, so the clip's own copy
        // leaves the files alone.
        beforeCopy = [&] (const juce::File&)
        {
            if (! std::exchange (spoilt, true))
                c.spoil (clipFile, referenceFile);
        };

        const testing::LogCapture log (log::error);
        const auto requestId = "req-" + juce::String (++run);
        view.dispatch ("generate", juce::JSON::parse (payload (requestId, clip)));
        ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 30000));

        // Nothing went to the service, and no mix of a run that never went.
        EXPECT_TRUE (submitted.empty());
        EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
        // The mix would have been one more clip, so an unchanged count shows it was not added.
        EXPECT_EQ (workspace.clips.size(), clipsBefore);

        const auto answers = view.sentNamed ("generation");
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0]["status"].toString(), "failed");
        EXPECT_EQ (answers[0]["requestId"].toString(), requestId);
        EXPECT_EQ (answers[0]["messageCode"].toString(), c.code);
        EXPECT_EQ (answers[0]["file"].toString(), c.file);
        EXPECT_TRUE (answers[0]["message"].toString().startsWith ("Not sent: ")) << answers[0]["message"].toString();
        EXPECT_TRUE (answers[0]["message"].toString().contains (juce::String ("\"") + c.file + "\"")) << answers[0]["message"].toString();
        EXPECT_TRUE (answers[0]["message"].toString().endsWith ("No tokens were used."));
        EXPECT_TRUE (log.contains ("could not be prepared for upload, so the run is not sent")) << log.text();
    }

    // The message for the user, whole.
    EXPECT_EQ (view.sentNamed ("generation")[0]["message"].toString(),
               "Not sent: \"ref.wav\" is no longer where it was added from. No tokens were used.");
}

TEST_F (GenerationCopies, ACopyThatThrowsFailsTheRun)
{
    const auto source = writeTone (home / "take.wav", 88200);
    const auto clip = addTrimmedClip (source, 100, 44200);
    addCroppedReference (1, writeTone (home / "ref.wav", 88200), 100, 44200);
    const testing::LogCapture log (log::error);

    // Out of memory while copying: the page hears of a failed run.
    beforeCopy = [] (const juce::File&) { throw std::bad_alloc(); };
    // The exception is thrown on the worker, where it must be caught and turned into an answer:
    // one that escapes a thread ends the whole program.
    view.dispatch ("generate", juce::JSON::parse (payload ("req-oom", clip)));
    ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 30000));

    EXPECT_TRUE (submitted.empty());
    const auto answers = view.sentNamed ("generation");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["status"].toString(), "failed");
    EXPECT_EQ (answers[0]["requestId"].toString(), "req-oom");
    EXPECT_EQ (answers[0]["message"].toString(), GenerationEvents::preparationFailedMessage);
    // An unexpected exception has no particular file to blame, so the page gets the general
    // message without a code, unlike the failures that are foreseen.
    EXPECT_FALSE (answers[0].hasProperty ("messageCode"));
    EXPECT_TRUE (log.contains ("preparing a run failed: std::bad_alloc"));
}

TEST_F (GenerationCopies, ClipsAndReferencesWithLongNamesInAnyScriptGoWithTheRun)
{
    // The longest names a .wav file may have, in three scripts.
    const auto clipFile = writeTone (home / (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xea\xb0\x80"), 83) + ".wav"), 88200);
    // File systems commonly limit a name to 255 bytes, not characters. With the extension's 4
    // bytes the names take 83 * 3 + 4 = 253, 62 * 4 + 4 = 252 and 125 * 2 + 4 = 254; one more
    // character would bring each to 256.
    const auto secondFile = writeTone (home / (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb8"), 62) + ".wav"), 88200);
    const auto referenceFile = writeTone (home / (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xd0\x96"), 125) + ".wav"), 441000);
    // The checks below mean something only if the file system accepted these names.
    ASSERT_TRUE (clipFile.existsAsFile() && secondFile.existsAsFile() && referenceFile.existsAsFile());
    const auto clip = addTrimmedClip (clipFile, 100, 44200);
    const auto second = addTrimmedClip (secondFile, 4410, 48510);
    // Two ranges of the same file: if shortening the name dropped what tells them apart, the
    // second copy would land on the first.
    addCroppedReference (1, referenceFile, 100, 44200);
    addCroppedReference (2, referenceFile, 88200, 132300);

    view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-long", "contextDuration": 2.0, "context": [{"id": )"
                                                  + juce::String (clip) + R"(, "startTime": 0}, {"id": )" + juce::String (second)
                                                  + R"(, "startTime": 0}], "references": [{"id": 1}, {"id": 2}]})"));
    ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 30000));

    ASSERT_EQ (submitted.size(), 1u);
    const auto& request = submitted.front();
    ASSERT_EQ (request.context.size(), 2);
    ASSERT_EQ (request.references.size(), 2);
    juce::Array<juce::File> uploads { request.context[0].file, request.context[1].file, request.references[0], request.references[1] };

    for (const auto& file : uploads)
    {
        SCOPED_TRACE (file.getFullPathName());
        EXPECT_TRUE (file.existsAsFile());
        // Being inside the export folder shows that these are copies and not the source files.
        EXPECT_TRUE (file_names::isInside (file, exportFolder));
        // Anything the copy adds to an already full name would push it over the limit, so the name
        // has to be shortened, counted in bytes. The folder it lies in is held to the same limit.
        EXPECT_LE ((int) file.getFileName().getNumBytesAsUTF8(), 255);
        EXPECT_LE ((int) file.getParentDirectory().getFileName().getNumBytesAsUTF8(), 255);
    }

    // The start of the original name survives the shortening, so the upload can still be
    // recognised.
    EXPECT_EQ (request.context[0].file.getFileName().substring (0, 60), clipFile.getFileName().substring (0, 60));
    EXPECT_NE (request.references[0], request.references[1]);
}

TEST_F (GenerationCopies, GoingAwayDuringACopyStopsItAndWaitsForIt)
{
    const auto source = writeTone (home / "long.flac", 441000);
    const auto clip = addTrimmedClip (source, 44100, 396900);
    addCroppedReference (1, source, 88200, 176400);
    // Gives the run more to write after the copies, so the empty export folder at the end also
    // shows that the later steps were not reached.
    workspace.melody.path = writeMelody();

    // The copy is under way until the window goes (10 s at the most).
    std::atomic<bool> copying { false }, stopped { false };
    // The pause ends early with true when the worker is told to stop, and would return false after
    // its full 10 seconds.
    beforeCopy = [&] (const juce::File&)
    {
        copying = true;
        stopped = api::pauseUnlessStopped (10000);
    };

    view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-closed", "melody": true, "contextDuration": 8, "context": [{"id": )"
                                                  + juce::String (clip) + R"(}], "references": [{"id": 1}]})"));
    // Without this wait the events object could be destroyed before the worker reached the copy,
    // and the test would prove nothing about stopping one.
    ASSERT_TRUE (testing::pumpUntil ([&] { return copying.load(); }, 30000));

    // The editor goes: its preparation worker is stopped and waited for.
    events = nullptr;
    // Readable at once only because destroying the events object waits for the worker. That wait
    // also matters to the hook, which writes to locals of this test.
    EXPECT_TRUE (stopped.load());

    // Nothing of the run was written, and nothing reaches the page or the service.
    EXPECT_TRUE (exportFolder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    // Gives any callback still queued for the message thread a chance to run, so that a late
    // message or submit would show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (view.sent.empty());
    EXPECT_TRUE (submitted.empty());
}

TEST (GenerationRangeCopy, ACopyAskedToStopGivesUpWithinABlockAndLeavesNoFile)
{
    testing::TemporaryFolder folder;
    const auto source = folder / "long.counted";
    ASSERT_TRUE (source.replaceWithText ("any"));

    // Stopped a second into ten minutes, as a closing window stops the
    // preparation worker.
    constexpr juce::int64 tenMinutes = 600 * 44100, aSecond = 44100;
    api::CancelToken token;
    // Makes this the token that stoppable work on the current thread looks at. The copy is called
    // directly here, so the test thread plays the part of the worker.
    const api::ScopedCancelToken onThisThread (token);
    juce::AudioFormatManager formats;
    // The manager takes ownership when the format is registered. The plain pointer is kept to read
    // the counter and stays valid as long as `formats` does.
    auto* counted = new CountedFormat (tenMinutes, aSecond, token);
    formats.registerFormat (counted, true);

    ASSERT_TRUE ((folder / "copies").createDirectory());

    // Ending one sample short of the file makes this a real range, so a copy is needed. An empty
    // `juce::File` is the sign that none was made.
    EXPECT_EQ (range_export::materialise (formats, folder / "copies", source, 0, tenMinutes - 1, {}), juce::File());
    EXPECT_GE (counted->handedOut.load(), aSecond);
    // The copy may finish the block it is in, but must stop before 4 * 44100 = 176400 frames out
    // of 26460000. The lower bound above shows that it had really begun.
    EXPECT_LT (counted->handedOut.load(), 4 * aSecond);
    // Checks that the part already written was removed, so that a later run cannot take half a
    // copy for a finished one.
    EXPECT_TRUE ((folder / "copies").findChildFiles (juce::File::findFiles, true).isEmpty());
}

} // namespace
} // namespace quill_ark
