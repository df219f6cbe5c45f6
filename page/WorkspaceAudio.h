#pragma once

#include "AudioCache.h"

#include <functional>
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

    /** Looks at the melody's file (its name and stamp) without reading it. */
    virtual MelodyPreview melodyPreview() const = 0;
};

} // namespace quill_ark
