#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quill_ark
{

/** How many frames a compressed file really holds, counted once by
    decoding it and remembered for the process, per file as it was then
    (its path and FileStamp), so that later opens, the message thread's included, take
    the count instead of decoding again. Beside the count is kept what the
    decoder learned of where its frames begin, so that a later reader seeks
    straight to a position instead of decoding up to it. */
namespace audio_lengths
{
    /** The most files remembered; past it the oldest count is forgotten.
        With an MP3's seek index (2 KiB at the most) that bounds what is
        kept to some 8 MiB. */
    constexpr std::size_t capacity = 4096;

    /** Where a decoder may start reading a file other than at its start,
        as its count found it: libmpg123's frame index of an MP3 (the byte
        offset of every `step`-th MPEG frame, from the first). Made on the
        thread that counts and never changed after: every reader of the
        file, on any thread, shares it read-only. */
    struct SeekIndex
    {
        std::vector<juce::int64> offsets;
        juce::int64 step = 0;
    };

    /** What counting a file learned. */
    struct Count
    {
        juce::int64 frames = -1;                ///< -1: no count (stopped, or refused)
        std::shared_ptr<const SeekIndex> index; ///< null when the decoder keeps none
    };

    /** The frames counted for the file, when it is still the file that was
        counted. Any thread. */
    std::optional<juce::int64> known (const juce::File& file);

    /** The whole count kept for the file (frames and seek index), when it
        is still the file that was counted. Any thread. */
    std::optional<Count> knownCount (const juce::File& file);

    /** Remembers a count for the file as it is now. Any thread. */
    void remember (const juce::File& file, Count count);

    /** What a reader takes for the stream it opens: the remembered count
        when the stream reads a file counted before, else what `count`
        counts, remembered when the stream reads a file. frames is -1 when
        the count was cut short by a stop request (api::shouldStop: nothing
        is remembered), or when the calling thread takes known lengths only
        (see KnownLengthsOnly). Any thread. */
    Count countedLength (juce::InputStream& stream, const std::function<Count()>& count);

    /** While one lives, readers opened on its thread never count a length
        by decoding: a file whose length would have to be counted and is not
        known yet does not open. For the message thread, where a count can
        take seconds; its work is then left to a worker that counts first.
        The thread that made it; nests. */
    class KnownLengthsOnly
    {
    public:
        KnownLengthsOnly();
        ~KnownLengthsOnly();

        /** Whether an open under this scope failed only for want of a
            count. */
        bool refusedACount() const noexcept { return refused; }

        /** The innermost scope on the calling thread, or nullptr. */
        static KnownLengthsOnly* current() noexcept;

    private:
        KnownLengthsOnly* previous;
        bool refused = false;

        friend Count countedLength (juce::InputStream&, const std::function<Count()>&);

        JUCE_DECLARE_NON_COPYABLE (KnownLengthsOnly)
    };
} // namespace audio_lengths

} // namespace quill_ark
