#pragma once

#include "page/PageView.h"
#include "page/WorkspaceAudio.h"

#include <optional>

namespace quill_ark
{

namespace resource_routes
{
    /** The id of an audio route: the text after the last "/", cut before
        the first ".wav", read from its leading sign and digits (0 when it
        starts with neither). */
    int idFrom (const juce::String& cleanedPath);

    /** Whether the path asks for the rendered melody: "/melody/" and a name
        ending in ".wav", in any case. */
    bool isMelodyPreview (const juce::String& path);

    /** Answers one request of the page: the workspace's audio by id, the
        melody, or a file of the page's archive. Nothing (the request fails)
        for anything unknown or unreadable. The rendered melody is made here
        only for a view that cannot answer later (see MelodyPreviews).
        Message thread. */
    std::optional<PageResource> provide (const juce::String& path, juce::ZipFile& archive,
                                         const WorkspaceAudio* workspace, AudioCache& cache,
                                         juce::AudioFormatManager& formats);
} // namespace resource_routes

} // namespace quill_ark
