#pragma once

#include "AudioFixtures.h"

#include "workspace/WorkspaceState.h"

#include <gtest/gtest.h>

namespace quill_ark::testing
{

/** Adds a downloaded stem to the workspace as the downloader leaves one: a
    short stereo 44.1 kHz WAV in its folder under `home`, the clip ready and
    marked generated, tagged with the stem's address. */
inline WorkspaceState::DroppedClip& addDownloadedStem (WorkspaceState& workspace, const juce::File& home,
                                                       const juce::String& fileName, const juce::String& uri,
                                                       const juce::String& setName)
{
    const auto file = home.getChildFile (".cache/Quillark/stems/request/" + fileName);
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    EXPECT_TRUE (writeAudioFile (wav, file, makeSine (2, 100, 44100.0), 44100.0, 16));

    WorkspaceState::DroppedClip clip;
    clip.id = workspace.nextClipId++;
    clip.file = file;
    clip.source = "Generated";
    clip.ready = true;
    clip.generated = true;
    clip.tag = uri;
    clip.setName = setName;
    workspace.clips.push_back (clip);
    return workspace.clips.back();
}

} // namespace quill_ark::testing
