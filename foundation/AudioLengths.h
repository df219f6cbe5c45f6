#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace quill_ark
{

/** How many frames a compressed file really holds, counted once by
    decoding it and remembered for the process, per file as it was then
    (path, size and modification time), so that later opens, the message
    thread's included, take the count instead of decoding again. */
namespace audio_lengths
{
    /** The most files remembered; past it the oldest count is forgotten. */
    constexpr std::size_t capacity = 4096;

    /** The frames counted for the file, when it is still the file that was
        counted. Any thread. */
    std::optional<juce::int64> known (const juce::File& file);

    /** Remembers a count for the file as it is now. Any thread. */
    void remember (const juce::File& file, juce::int64 frames);

    /** The length a reader gives the stream it opens: the remembered count
        when the stream reads a file counted before, else what `count`
        counts, remembered when the stream reads a file. -1 when the count
        was cut short by a stop request (api::shouldStop: nothing is
        remembered), or when the calling thread takes known lengths only
        (see KnownLengthsOnly). Any thread. */
    juce::int64 countedLength (juce::InputStream& stream, const std::function<juce::int64()>& count);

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

        friend juce::int64 countedLength (juce::InputStream&, const std::function<juce::int64()>&);

        JUCE_DECLARE_NON_COPYABLE (KnownLengthsOnly)
    };
} // namespace audio_lengths

} // namespace quill_ark
