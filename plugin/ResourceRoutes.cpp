#include "ResourceRoutes.h"
#include "PageAudio.h"
#include "PageResources.h"

#include "foundation/AudioLengths.h"
#include "foundation/FileStamp.h"
#include "foundation/Log.h"
#include "workspace/MidiFileReading.h"

namespace quill_ark::resource_routes
{
namespace
{
const juce::String wavType ("audio/wav");

std::optional<PageResource> wavResource (AudioCache::Bytes bytes)
{
    if (bytes.empty())
        return std::nullopt;

    return PageResource { std::move (bytes), wavType };
}

/** Whether the clip's warm audio was made from a version of its file other
    than the one there now. */
bool madeFromAnotherVersion (const AudioCache& cache, int id, const juce::File& file)
{
    const auto* from = cache.warmedFrom (id);

    if (from == nullptr)
        return false;

    const auto now = file_stamp::of (file);
    return now.found() && now != *from;
}

std::optional<PageResource> clipAudio (int id, const WorkspaceAudio& workspace, AudioCache& cache,
                                       juce::AudioFormatManager& formats)
{
    const auto clip = workspace.findClip (id);

    if (! clip || ! clip->ready)
        return std::nullopt;

    if (const auto* cached = cache.use (id))
        return PageResource { *cached, pageAudioType (*cached) };

    if (log::isEnabled (log::Level::debug))
        log::write (log::Level::debug, "clip",
                    "clip " + juce::String (id) + ": encoding on the message thread, the page asked before it was warm");

    // Only a WAV that fits is made here; the compact form of a longer clip
    // takes seconds and is left to the warm-up.
    auto bytes = transcodeToWav (formats, clip->file, clip->startSample, clip->endSample);

    if (bytes.empty())
        return std::nullopt;

    cache.cacheAudio (id, std::move (bytes));
    return PageResource { *cache.use (id), wavType };
}

std::optional<PageResource> clipSourceAudio (int id, const WorkspaceAudio& workspace, AudioCache& cache,
                                             juce::AudioFormatManager& formats)
{
    const auto clip = workspace.findClip (id);

    if (! clip || ! clip->ready)
        return std::nullopt;

    // An uncropped clip's source is its cached audio, unless that was made
    // from another version of a file still there: its address names the
    // file as it is now.
    if (clip->startSample == clip->sourceStartSample && clip->endSample == clip->sourceEndSample
        && ! madeFromAnotherVersion (cache, id, clip->file))
        if (const auto* cached = cache.use (id))
            return PageResource { *cached, pageAudioType (*cached) };

    return wavResource (transcodeToWav (formats, clip->file, clip->sourceStartSample, clip->sourceEndSample));
}

std::optional<PageResource> melody (const juce::String& cleaned, const WorkspaceAudio& workspace)
{
    if (cleaned.endsWithIgnoreCase (".wav"))
    {
        const auto preview = workspace.melodyPreview();
        return wavResource (preview.render != nullptr ? preview.render() : AudioCache::Bytes {});
    }

    // A melody that grew past what is taken as one since it was adopted is
    // not read whole on the message thread: the page finds it unreadable.
    const auto bytes = midi_reading::readBytes (workspace.melodyFile());

    if (! bytes.has_value())
        return std::nullopt;

    const auto* data = static_cast<const std::byte*> (bytes->getData());
    return PageResource { std::vector<std::byte> (data, data + bytes->getSize()), "audio/midi" };
}
} // namespace

int idFrom (const juce::String& cleanedPath)
{
    const auto last = cleanedPath.fromLastOccurrenceOf ("/", false, false);
    const auto text = last.contains (".wav") ? last.upToFirstOccurrenceOf (".wav", false, false) : last;
    auto p = text.getCharPointer();
    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 value = 0;

    for (; p.isDigit() && value <= std::numeric_limits<int>::max(); ++p)
        value = value * 10 + (*p - '0');

    value = juce::jmin<juce::int64> (value, std::numeric_limits<int>::max());
    return (int) (negative ? -value : value);
}

bool isMelodyPreview (const juce::String& path)
{
    const auto cleaned = page_resources::cleanPath (path);
    return cleaned.startsWith ("/melody/") && cleaned.endsWithIgnoreCase (".wav");
}

std::optional<PageResource> provide (const juce::String& path, juce::ZipFile& archive, const WorkspaceAudio* workspace,
                                     AudioCache& cache, juce::AudioFormatManager& formats)
{
    const auto cleaned = page_resources::cleanPath (path);
    const auto routed = [&] (const char* prefix) { return cleaned.startsWith (prefix); };

    const bool audioRoute = routed ("/clip-audio/") || routed ("/clip-source-audio/") || routed ("/reference-audio/")
                         || routed ("/reference-source-audio/") || routed ("/melody/");

    if (! audioRoute)
        return page_resources::fromArchive (archive, cleaned);

    if (workspace == nullptr)
        return std::nullopt;

    // The page asks on the message thread: a file is read here only with the
    // length its probe or reference count found, never counted anew.
    audio_lengths::KnownLengthsOnly knownLengthsOnly;

    if (routed ("/melody/"))
        return melody (cleaned, *workspace);

    const auto id = idFrom (cleaned);

    if (routed ("/clip-audio/"))
        return clipAudio (id, *workspace, cache, formats);

    if (routed ("/clip-source-audio/"))
        return clipSourceAudio (id, *workspace, cache, formats);

    const auto reference = workspace->findReference (id);

    if (! reference)
        return std::nullopt;

    if (routed ("/reference-source-audio/"))
        return wavResource (transcodeToWav (formats, reference->file, 0, -1));

    return wavResource (transcodeToWav (formats, reference->file, reference->startSample, reference->endSample));
}

} // namespace quill_ark::resource_routes
