#include "RangeExport.h"

#include "ExportNames.h"
#include "FileMove.h"
#include "RegularFile.h"
#include "foundation/AudioFormats.h"
#include "foundation/CancelToken.h"
#include "foundation/FileStamp.h"
#include "foundation/NameBudget.h"
#include "foundation/StoppableReading.h"
#include "foundation/TemporarySibling.h"
#include "foundation/UserCacheFolder.h"

#include <cmath>
#include <cstdio>

namespace quill_ark::range_export
{
namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int bitsPerSample = 24;
constexpr juce::int64 copyBlockSamples = 65536;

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
    return file_stamp::of (file, file_stamp::Links::notFollowed).found();
}

juce::File recordOf (const juce::File& target)
{
    return target.getSiblingFile (name_budget::fitted ("." + target.getFileName(), ".source"));
}

/** The text a cut's name carries after its base: a blank and its range. */
juce::String rangeText (juce::int64 firstSample, juce::int64 endSample, double sampleRate)
{
    return " " + secondsText (firstSample, sampleRate) + "-" + secondsText (endSample, sampleRate) + "s";
}

/** The n-th name a copy may take in its folder: the base, the range and
    ".wav", then with " (2)", " (3)" ... before ".wav"; the base is what a
    long name loses. */
juce::File nthName (const juce::File& folder, const juce::String& base, const juce::String& range, int n)
{
    return export_names::fittedChild (folder, base, range + name_budget::numberMark (n) + ".wav");
}

Copy made (const juce::File& file)
{
    return { file, Failure::none, {} };
}

Copy failed (Failure failure, const juce::String& detail)
{
    return { {}, api::shouldStop() ? Failure::stopped : failure, detail };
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

/** Writes the range into `part`; empty when it is whole, else what failed. */
juce::String writeRange (juce::AudioFormatReader& reader, const juce::File& part, juce::int64 first, juce::int64 length)
{
    auto stream = std::make_unique<juce::FileOutputStream> (part, streamBufferBytes);

    if (! stream->openedOk())
        return "cannot create " + part.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";

    auto writer = createWavWriter (std::move (stream), reader.sampleRate, reader.numChannels, bitsPerSample);

    if (writer == nullptr)
        return "no WAV writer for " + juce::String (reader.numChannels) + " channels at " + juce::String (reader.sampleRate) + " Hz";

    // Block by block, so a worker asked to stop gives up within a block.
    auto written = true;

    for (juce::int64 done = 0; written && done < length; done += copyBlockSamples)
    {
        written = ! api::shouldStop()
                  && writer->writeFromAudioReader (reader, first + done, juce::jmin<juce::int64> (copyBlockSamples, length - done));
    }

    writer.reset(); // finishes the header and closes the file

    if (! written || api::shouldStop() || part.getSize() <= 0 || ! file_move::syncToDisk (part))
        return "could not write " + part.getFullPathName() + " (" + juce::String (part.getParentDirectory().getBytesFreeOnVolume())
               + " bytes free there)";

    return {};
}

/** Replaces a copy's hidden record whole. */
bool writeRecord (const juce::File& target, const juce::String& text)
{
    const auto record = recordOf (target);
    const auto part = temporary_sibling::of (record, ".part");

    // Written straight into the temporary of its own: replaceWithText would
    // add a temporary of JUCE's beside it, named longer still.
    auto written = false;

    {
        juce::FileOutputStream out (part);
        written = out.openedOk() && out.writeText (text, false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
    }

    if (written && std::rename (part.getFullPathName().toRawUTF8(), record.getFullPathName().toRawUTF8()) == 0)
        return true;

    part.deleteFile();
    return false;
}
} // namespace

juce::String sourceState (const juce::File& source)
{
    return file_stamp::text (file_stamp::of (source));
}

juce::String folderName (const juce::File& source, const juce::String& state, juce::int64 firstSample, juce::int64 endSample)
{
    return name_budget::fitted (baseName (source), "_" + juce::String (firstSample) + "_" + juce::String (endSample) + "_"
                                                      + juce::String ((source.getFullPathName() + "\n" + state).hashCode64()));
}

juce::String rangeName (const juce::String& base, juce::int64 firstSample, juce::int64 endSample, double sampleRate)
{
    return base + rangeText (firstSample, endSample, sampleRate);
}

Copy copy (juce::AudioFormatManager& formats,
           const juce::File& exportFolder,
           const juce::File& source,
           juce::int64 start,
           juce::int64 end,
           const juce::String& name)
{
    // Taken before the source is read, so a change while it is copied
    // makes the copy's record stale rather than wrongly current.
    const auto state = sourceState (source);

    if (state.isEmpty() && ! existsAt (source))
        return failed (Failure::gone, source.getFullPathName() + " is not there");

    if (! isRegularFile (source) || state.isEmpty())
        return failed (Failure::unreadable, source.getFullPathName() + " is not a file");

    const auto reader = openStoppableReader (formats, source);

    if (reader == nullptr)
        return failed (Failure::unreadable, "nothing in this build reads " + source.getFullPathName() + " as audio");

    const auto length = reader->lengthInSamples;
    const auto first = start < 0 ? juce::int64 (0) : juce::jmin (start, length);
    const auto last = end > first ? juce::jmin (end, length) : length;

    if (last <= first)
        return failed (Failure::empty, "samples " + juce::String (start) + " to " + juce::String (end) + " of "
                                           + source.getFullPathName() + " hold none of its " + juce::String (length));

    const auto preferred = export_names::clean (name);
    const auto differentName = preferred.isNotEmpty() && preferred != source.getFileName();
    const auto whole = first == 0 && last == length;

    if (whole && ! differentName)
        return made (source);

    const auto folder = export_names::childInside (exportFolder, folderName (source, state, first, last));
    const auto opened = folder != juce::File() ? cache::openFolderInside (exportFolder, folder)
                                               : juce::Result::fail ("no export folder for " + source.getFullPathName());

    if (opened.failed())
        return failed (Failure::notWritten, opened.getErrorMessage());

    auto base = export_names::withoutExtension (differentName ? preferred : export_names::clean (source.getFileName()));

    if (base.isEmpty())
        base = "audio";

    // A cut carries its range in its name, so a host's list of regions
    // tells it from its source.
    const auto range = whole ? juce::String() : rangeText (first, last, reader->sampleRate);
    const auto channels = (int) reader->numChannels;
    juce::File part;
    juce::String why = "no free name for a copy in " + folder.getFullPathName();

    // A file handed out is never replaced: a name that holds anything but a
    // reusable copy is passed over for the next.
    for (int n = 1; n <= mostNamesTried; ++n)
    {
        const auto target = nthName (folder, base, range, n);

        if (target == juce::File())
            break;

        if (existsAt (target))
        {
            if (isReusable (formats, target, state, last - first, channels, reader->sampleRate))
            {
                part.deleteFile();
                return made (target);
            }

            continue;
        }

        if (part == juce::File())
        {
            part = temporary_sibling::of (target, ".part");
            why = writeRange (*reader, part, first, last - first);

            if (why.isNotEmpty())
                break;
        }

        // The record goes first, so a copy is never seen without it.
        if (! writeRecord (target, state + " " + juce::String (part.getSize())))
        {
            why = "could not write the record of " + target.getFullPathName();
            break;
        }

        if (file_move::renameWithoutReplacing (part, target))
            return made (target);

        // Another process put its copy of the same range there first.
        if (! existsAt (target))
        {
            why = "could not rename " + part.getFullPathName() + " to " + target.getFullPathName();
            break;
        }

        if (isReusable (formats, target, state, last - first, channels, reader->sampleRate))
        {
            part.deleteFile();
            return made (target);
        }
    }

    part.deleteFile();
    return failed (Failure::notWritten, why);
}

juce::File materialise (juce::AudioFormatManager& formats,
                        const juce::File& exportFolder,
                        const juce::File& source,
                        juce::int64 start,
                        juce::int64 end,
                        const juce::String& name)
{
    return copy (formats, exportFolder, source, start, end, name).file;
}

} // namespace quill_ark::range_export
