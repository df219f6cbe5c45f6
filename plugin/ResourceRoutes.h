#pragma once

#include "AudioCache.h"
#include "PageView.h"

#include <optional>

namespace quill_ark
{

/** What the resource routes read of the workspace. The workspace
    implements it; the routes never take a path from the page, only ids,
    and serve the files the workspace itself holds. Message thread. */
class WorkspaceAudio
{
public:
    struct Clip
    {
        juce::File file;
        juce::int64 startSample = 0, endSample = -1;             ///< the used range
        juce::int64 sourceStartSample = 0, sourceEndSample = -1; ///< the range found when probed
        bool ready = false;
    };

    struct Reference
    {
        juce::File file;
        juce::int64 startSample = 0, endSample = -1;
    };

    virtual ~WorkspaceAudio() = default;

    virtual std::optional<Clip> findClip (int id) const = 0;
    virtual std::optional<Reference> findReference (int id) const = 0;

    /** The current melody's MIDI file; a non-existent file when there is none. */
    virtual juce::File melodyFile() const = 0;

    /** The current melody's preview as work any thread may do: a key that
        names what it renders (equal keys render equal audio; empty without
        a melody) and the rendering, a WAV or nothing on failure. */
    struct MelodyPreview
    {
        juce::String key;
        std::function<AudioCache::Bytes()> render;
    };

    /** Looks at the melody's file (its name, size and time) without reading it. */
    virtual MelodyPreview melodyPreview() const = 0;
};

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
