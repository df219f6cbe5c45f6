#include "StemDownloader.h"
#include "StemLimits.h"

#include "foundation/AudioFormats.h"
#include "foundation/CancelToken.h"
#include "foundation/Log.h"
#include "foundation/StoppableReading.h"
#include "foundation/TemporarySibling.h"

#include <cstdio>
#include <memory>

namespace quill_ark
{
namespace
{
constexpr int copyBlockSamples = 65536;

void logError (const juce::String& line)
{
    if (log::isEnabled (log::error))
        log::write (log::error, "stems", line);
}

/** Copies the whole reader in blocks, stopping early when the thread is
    asked to stop. */
bool copyAll (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer)
{
    for (juce::int64 start = 0; start < reader.lengthInSamples; start += copyBlockSamples)
    {
        if (api::shouldStop())
            return false;

        const auto count = (int) juce::jmin ((juce::int64) copyBlockSamples, reader.lengthInSamples - start);

        if (! writer.writeFromAudioReader (reader, start, count))
            return false;
    }

    return true;
}

/** Whether a written WAV file reads back with the expected length. */
bool readsBackWhole (juce::AudioFormatManager& formats, const juce::File& wav, juce::int64 expectedSamples)
{
    auto in = wav.createInputStream();

    if (in == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatReader> check (formats.findFormatForFileExtension (".wav")->createReaderFor (in.release(), true));
    return check != nullptr && check->lengthInSamples == expectedSamples;
}
} // namespace

StemDownloader::Download StemDownloader::convertToWav (const juce::File& downloaded)
{
    // Opening may decode the whole file to count its length: a stop (sign
    // out, the project closing) ends that within one read.
    auto reader = openStoppableReader (formats, downloaded);

    if (api::shouldStop())
    {
        reader.reset();
        downloaded.deleteFile();
        return { {}, "The download was stopped" };
    }

    if (reader == nullptr)
    {
        logError ("nothing in this build can read " + downloaded.getFullPathName());
        downloaded.deleteFile();
        const auto extension = downloaded.getFileExtension();
        return { {}, "Nothing in this build can decode " + (extension.isNotEmpty() ? extension : juce::String ("this file")) };
    }

    if (reader->lengthInSamples < 1)
    {
        logError ("no samples in " + downloaded.getFullPathName());
        reader.reset();
        downloaded.deleteFile();
        return { {}, "This variation decoded to nothing" };
    }

    const auto wav = downloaded.withFileExtension ("wav");

    // The reader's length is what the file holds (counted where the header
    // cannot be trusted), so this bounds what is written.
    const auto refusal = stem_limits::refusal (reader->lengthInSamples, reader->sampleRate, reader->numChannels, wavBitsPerSample,
                                               wav.getParentDirectory().getBytesFreeOnVolume());

    if (refusal.isNotEmpty())
    {
        logError (refusal + ": " + downloaded.getFullPathName() + " holds " + juce::String (reader->lengthInSamples) + " frames of "
                  + juce::String (reader->numChannels) + " channels at " + juce::String (reader->sampleRate) + " Hz");
        reader.reset();
        downloaded.deleteFile();
        return { {}, refusal };
    }

    // Written beside the WAV file and renamed over it only when whole, so an
    // earlier conversion survives a failed one.
    const auto partial = temporary_sibling::of (wav, ".tmp");
    const auto length = reader->lengthInSamples;
    juce::String error;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (partial, wavBufferBytes);

        if (! stream->openedOk())
        {
            error = "Could not write to the download folder";
        }
        else
        {
            auto writer = createWavWriter (std::move (stream), reader->sampleRate, reader->numChannels, wavBitsPerSample);

            if (writer == nullptr)
                error = "Could not convert this variation to WAV";
            else
            {
                if (! copyAll (*reader, *writer))
                    error = "This variation decoded to nothing";
            }
        }
    }

    reader.reset();

    if (error.isEmpty() && ! readsBackWhole (formats, partial, length))
        error = "Could not write to the download folder";

    if (error.isEmpty() && std::rename (partial.getFullPathName().toRawUTF8(), wav.getFullPathName().toRawUTF8()) != 0)
        error = "Could not write to the download folder";

    downloaded.deleteFile();

    if (error.isNotEmpty())
    {
        partial.deleteFile();
        return { {}, error };
    }

    return { wav, {} };
}

} // namespace quill_ark
