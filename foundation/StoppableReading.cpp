/*
 * Tries the registered formats in turn, each over a file stream that consults the stop request on
 * every read, so a decoder already at work runs out of data and ends by itself.
 */
#include "StoppableReading.h"

#include "CancelToken.h"

namespace quill_ark
{
namespace
{
/** A file stream that stops giving bytes once its reader's work should stop. */
class StoppableFileStream final : public juce::FileInputStream
{
public:
    using juce::FileInputStream::FileInputStream;

    int read (void* destination, int maxBytes) override
    {
        // Zero bytes is what a stream returns at its end, so decoders need no stop check of their
        // own.
        return api::shouldStop() ? 0 : juce::FileInputStream::read (destination, maxBytes);
    }

    bool isExhausted() override
    {
        return api::shouldStop() || juce::FileInputStream::isExhausted();
    }
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> openStoppableReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (auto* format : formats)
    {
        if (api::shouldStop())
            return nullptr;

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<StoppableFileStream> (file);

        if (stream->failedToOpen())
            return nullptr;

        // The format takes over the stream, and true has it deleted when opening fails, so each
        // attempt needs a new one.
        if (auto* reader = format->createReaderFor (stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return nullptr;
}

} // namespace quill_ark
