#include "RangeExport.h"

#include "ExportNames.h"
#include "FileMove.h"
#include "RegularFile.h"
#include "foundation/AudioFormats.h"
#include "foundation/UserCacheFolder.h"

#include <cstdio>

namespace quill_ark::range_export
{
namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int bitsPerSample = 24;

juce::String baseName (const juce::File& source)
{
    const auto cleaned = export_names::clean (source.getFileNameWithoutExtension());
    return cleaned.isNotEmpty() ? cleaned : juce::String ("audio");
}

juce::File recordOf (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + ".source");
}

/** What a copy was made from (the source's size and modification time) and
    how long it came out. */
juce::String describeCopy (const juce::File& source, const juce::File& copy)
{
    return juce::String (source.getSize()) + " " + juce::String (source.getLastModificationTime().toMilliseconds()) + " "
           + juce::String (copy.getSize());
}

bool replaceThroughPart (const juce::File& target, const std::function<bool (const juce::File&)>& writePart)
{
    const auto part = target.getSiblingFile (target.getFileName() + ".part");
    part.deleteFile();

    if (writePart (part) && file_move::syncToDisk (part)
        && std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    part.deleteFile();
    return false;
}

/** Whether an earlier copy can be handed out again. */
bool isReusable (juce::AudioFormatManager& formats, const juce::File& target, const juce::File& source,
                 juce::int64 length, int channels, double sampleRate)
{
    if (! isRegularFile (target) || target.getSize() <= 0)
        return false;

    if (recordOf (target).loadFileAsString() != describeCopy (source, target))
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
    return written && part.getSize() > 0;
}
} // namespace

juce::String folderName (const juce::File& source, juce::int64 firstSample, juce::int64 endSample)
{
    return baseName (source) + "_" + juce::String (firstSample) + "_" + juce::String (endSample) + "_"
           + juce::String (source.getFullPathName().hashCode64());
}

juce::File materialise (juce::AudioFormatManager& formats,
                        const juce::File& exportFolder,
                        const juce::File& source,
                        juce::int64 start,
                        juce::int64 end,
                        const juce::String& name)
{
    if (! isRegularFile (source))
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

    if (first == 0 && last == length && ! differentName)
        return source;

    const auto folder = export_names::childInside (exportFolder, folderName (source, first, last));

    if (folder == juce::File() || cache::openFolderInside (exportFolder, folder).failed())
        return {};

    const auto ownName = export_names::clean (source.getFileName());
    const auto fileName = differentName ? preferred : (ownName.isNotEmpty() ? ownName : juce::String ("audio"));
    const auto named = export_names::childInside (folder, fileName);

    if (named == juce::File())
        return {};

    const auto target = named.withFileExtension ("wav");

    if (isReusable (formats, target, source, last - first, (int) reader->numChannels, reader->sampleRate))
        return target;

    // The record goes first, so a copy without a matching one is never reused.
    recordOf (target).deleteFile();

    if (! replaceThroughPart (target, [&] (const juce::File& part) { return writeRange (*reader, part, first, last - first); }))
        return {};

    const auto recorded = describeCopy (source, target);
    replaceThroughPart (recordOf (target), [&recorded] (const juce::File& part) { return part.replaceWithText (recorded); });
    return target;
}

} // namespace quill_ark::range_export
