#include "RangeExport.h"

#include "ExportNames.h"
#include "FileMove.h"
#include "RegularFile.h"
#include "foundation/AudioFormats.h"
#include "foundation/TemporarySibling.h"
#include "foundation/UserCacheFolder.h"

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace quill_ark::range_export
{
namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int bitsPerSample = 24;

/** Copies that cannot be reused (damaged, or a record lost in a crash) are
    left in place and the next name is tried; past this many, nothing. */
constexpr int mostNamesTried = 100;

juce::String baseName (const juce::File& source)
{
    const auto cleaned = export_names::clean (source.getFileNameWithoutExtension());
    return cleaned.isNotEmpty() ? cleaned : juce::String ("audio");
}

/** A sample position as seconds with two decimals, whatever the locale. */
juce::String secondsText (juce::int64 sample, double sampleRate)
{
    const auto hundredths = (juce::int64) std::llround ((double) sample * 100.0 / sampleRate);
    return juce::String (hundredths / 100) + "." + juce::String (hundredths % 100).paddedLeft ('0', 2);
}

bool existsAt (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

juce::File recordOf (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + ".source");
}

/** The name cut at its last dot, as File::withFileExtension cuts it. */
juce::String withoutExtension (const juce::String& fileName)
{
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

/** The n-th name a copy may take in its folder: the stem with ".wav", then
    with " (2)", " (3)" ... before it. */
juce::File nthName (const juce::File& folder, const juce::String& stem, int n)
{
    return export_names::childInside (folder, stem + (n == 1 ? juce::String() : " (" + juce::String (n) + ")") + ".wav");
}

/** Whether an earlier copy can be handed out again: the record written
    with it says it came from the source as it is now, and it reads back
    whole. */
bool isReusable (juce::AudioFormatManager& formats, const juce::File& target, const juce::String& source,
                 juce::int64 length, int channels, double sampleRate)
{
    if (! isRegularFile (target) || target.getSize() <= 0)
        return false;

    if (recordOf (target).loadFileAsString() != source + " " + juce::String (target.getSize()))
        return false;

    std::unique_ptr<juce::AudioFormatReader> copy (formats.createReaderFor (target));
    return copy != nullptr && copy->lengthInSamples == length && (int) copy->numChannels == channels
           && copy->sampleRate == sampleRate;
}

bool writeRange (juce::AudioFormatReader& reader, const juce::File& part, juce::int64 first, juce::int64 length)
{
    auto stream = std::make_unique<juce::FileOutputStream> (part, streamBufferBytes);

    if (! stream->openedOk())
        return false;

    auto writer = createWavWriter (std::move (stream), reader.sampleRate, reader.numChannels, bitsPerSample);

    if (writer == nullptr)
        return false;
    const auto written = writer->writeFromAudioReader (reader, first, length);
    writer.reset(); // finishes the header and closes the file
    return written && part.getSize() > 0 && file_move::syncToDisk (part);
}

/** Replaces a copy's hidden record whole. */
bool writeRecord (const juce::File& target, const juce::String& text)
{
    const auto record = recordOf (target);
    const auto part = temporary_sibling::of (record, ".part");

    if (part.replaceWithText (text) && std::rename (part.getFullPathName().toRawUTF8(), record.getFullPathName().toRawUTF8()) == 0)
        return true;

    part.deleteFile();
    return false;
}
} // namespace

juce::String sourceState (const juce::File& source)
{
    struct stat info {};

    if (source == juce::File() || ::stat (source.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::int64) info.st_size) + " " + juce::String ((juce::int64) info.st_mtim.tv_sec) + "."
           + juce::String ((juce::int64) info.st_mtim.tv_nsec).paddedLeft ('0', 9) + " "
           + juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
}

juce::String folderName (const juce::File& source, const juce::String& state, juce::int64 firstSample, juce::int64 endSample)
{
    return baseName (source) + "_" + juce::String (firstSample) + "_" + juce::String (endSample) + "_"
           + juce::String ((source.getFullPathName() + "\n" + state).hashCode64());
}

juce::String rangeName (const juce::String& base, juce::int64 firstSample, juce::int64 endSample, double sampleRate)
{
    return base + " " + secondsText (firstSample, sampleRate) + "-" + secondsText (endSample, sampleRate) + "s";
}

juce::File materialise (juce::AudioFormatManager& formats,
                        const juce::File& exportFolder,
                        const juce::File& source,
                        juce::int64 start,
                        juce::int64 end,
                        const juce::String& name)
{
    // Taken before the source is read, so a change while it is copied
    // makes the copy's record stale rather than wrongly current.
    const auto state = sourceState (source);

    if (! isRegularFile (source) || state.isEmpty())
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    if (reader == nullptr)
        return {};

    const auto length = reader->lengthInSamples;
    const auto first = start < 0 ? juce::int64 (0) : juce::jmin (start, length);
    const auto last = end > first ? juce::jmin (end, length) : length;

    if (last <= first)
        return {};

    const auto preferred = export_names::clean (name);
    const auto differentName = preferred.isNotEmpty() && preferred != source.getFileName();
    const auto whole = first == 0 && last == length;

    if (whole && ! differentName)
        return source;

    const auto folder = export_names::childInside (exportFolder, folderName (source, state, first, last));

    if (folder == juce::File() || cache::openFolderInside (exportFolder, folder).failed())
        return {};

    const auto ownName = export_names::clean (source.getFileName());
    auto stem = withoutExtension (differentName ? preferred : ownName);

    if (stem.isEmpty())
        stem = "audio";

    // A cut carries its range in its name, so a host's list of regions
    // tells it from its source.
    if (! whole)
        stem = rangeName (stem, first, last, reader->sampleRate);

    const auto channels = (int) reader->numChannels;
    juce::File part;

    // A file handed out is never replaced: a name that holds anything but a
    // reusable copy is passed over for the next.
    for (int n = 1; n <= mostNamesTried; ++n)
    {
        const auto target = nthName (folder, stem, n);

        if (target == juce::File())
            break;

        if (existsAt (target))
        {
            if (isReusable (formats, target, state, last - first, channels, reader->sampleRate))
            {
                part.deleteFile();
                return target;
            }

            continue;
        }

        if (part == juce::File())
        {
            part = temporary_sibling::of (target, ".part");

            if (! writeRange (*reader, part, first, last - first))
                break;
        }

        // The record goes first, so a copy is never seen without it.
        if (! writeRecord (target, state + " " + juce::String (part.getSize())))
            break;

        if (file_move::renameWithoutReplacing (part, target))
            return target;

        // Another process put its copy of the same range there first.
        if (! existsAt (target))
            break;

        if (isReusable (formats, target, state, last - first, channels, reader->sampleRate))
        {
            part.deleteFile();
            return target;
        }
    }

    part.deleteFile();
    return {};
}

} // namespace quill_ark::range_export
