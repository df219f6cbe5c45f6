/*
 * Keeps encoded audio by clip id within a byte budget, dropping the least recently used entries
 * first, and encodes a sample range of an audio file into an in-memory WAV. The entries, the order
 * of use and the running byte total must change together, so storing and eviction both remove
 * through one method. The encoder is a free function that touches none of this state.
 */
#include "AudioCache.h"

#include "foundation/CancelToken.h"
#include "foundation/StoppableReading.h"

#include <algorithm>

namespace quill_ark
{
namespace
{
constexpr int encodeBlockSamples = 65536;
} // namespace

AudioCache::AudioCache (std::uint64_t budgetBytes)
    : budget (budgetBytes)
{
}

void AudioCache::touch (int clipId)
{
    recency.erase (std::remove (recency.begin(), recency.end(), clipId), recency.end());
    recency.push_back (clipId);
}

void AudioCache::cacheAudio (int clipId, Bytes bytes)
{
    // Takes a replaced entry's size off the total, so storing a clip again never counts it twice.
    forgetCachedAudio (clipId);
    total += bytes.size();
    entries[clipId] = std::move (bytes);
    touch (clipId);

    if (total <= budget)
        return;

    // Oldest first, never the entry just stored.
    const auto walk = recency;

    // Walks a copy, since forgetting an id erases it from recency. With a budget of 100, sizes 40
    // and 50 and a new 30, dropping the oldest takes 120 to 80 and the walk stops. An entry larger
    // than the whole budget still stays.
    for (const auto id : walk)
    {
        if (total <= budget)
            break;

        if (id != clipId)
            forgetCachedAudio (id);
    }
}

void AudioCache::forgetCachedAudio (int clipId)
{
    const auto found = entries.find (clipId);

    if (found != entries.end())
    {
        total -= found->second.size();
        entries.erase (found);
    }

    recency.erase (std::remove (recency.begin(), recency.end(), clipId), recency.end());
}

// Counts as a use, so it delays eviction; the pointer lasts no longer than the entry.
const AudioCache::Bytes* AudioCache::use (int clipId)
{
    const auto found = entries.find (clipId);

    if (found == entries.end())
        return nullptr;

    touch (clipId);
    return &found->second;
}

AudioCache::Bytes transcodeToWav (juce::AudioFormatManager& formats, const juce::File& file,
                                  juce::int64 startSample, juce::int64 endSample)
{
    const auto reader = openStoppableReader (formats, file);

    if (reader == nullptr)
        return {};

    auto* memory = new juce::MemoryOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (memory, reader->sampleRate, reader->numChannels, 24, {}, 0));

    // The writer owns the stream only once it was created; until then it must be deleted here.
    if (writer == nullptr)
    {
        delete memory;
        return {};
    }

    const auto count = endSample - startSample;
    // An end before the start means up to the end of the file.
    const auto last = count < 0 ? reader->lengthInSamples : startSample + count;

    // Block by block, so an encode whose work is asked to stop ends within
    // one block instead of after the whole range.
    for (auto position = startSample; position < last; position += encodeBlockSamples)
    {
        if (api::shouldStop())
            return {};

        const auto samples = (int) juce::jmin<juce::int64> (encodeBlockSamples, last - position);

        if (! writer->writeFromAudioReader (*reader, position, samples))
            return {};
    }

    // Completes the WAV header before the bytes are copied, while the writer still keeps the
    // stream alive.
    writer->flush();
    const auto* data = static_cast<const std::byte*> (memory->getData());
    return AudioCache::Bytes (data, data + memory->getDataSize());
}

} // namespace quill_ark
