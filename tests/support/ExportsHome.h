#pragma once

#include "support/TemporaryFolder.h"

#include "foundation/AudioFormats.h"
#include "workspace/DragExports.h"

namespace quill_ark::testing
{

/** A home folder of the test's own (HOME set to it, the XDG folders unset
    so that every folder falls under it) and the drag exports over a
    workspace there, as an editor's. */
struct ExportsHome
{
    ExportsHome() { registerAudioFormats (formats); }

    juce::File musicFolder() const { return home / "Music/Quillark"; }
    juce::File exportRoot() const { return home / ".cache/Quillark/drag-export"; }
    /** This instance's folder in the drag-export folder. */
    juce::File exportFolder() const { return exportRoot().getChildFile (instanceFolder.getInstanceId()); }

    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", nullptr };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
    juce::AudioFormatManager formats;
    WorkspaceState workspace;
    InstanceExportFolder instanceFolder;
    DragExports exports { workspace, formats, instanceFolder };
};

} // namespace quill_ark::testing
