#include "DragExports.h"

#include "ExportFolders.h"
#include "ExportNames.h"
#include "FileMove.h"
#include "RangeExport.h"
#include "foundation/Log.h"
#include "foundation/SharedFolders.h"
#include "services/StemDownloader.h"

#include <algorithm>

namespace quill_ark
{
namespace
{
/** Whether a file lies in one of the folders whose files are this code's
    own copies: the downloader's and the drag-export folder. */
bool isStagedCopy (const juce::File& file)
{
    return file.isAChildOf (StemDownloader::rootFolder()) || file.isAChildOf (export_folders::dragExportFolderLocation());
}

/** Names a kept stem may take in its folder, "Bass.wav" to "Bass (100).wav". */
constexpr int mostKeptNames = 100;

void logError (const juce::String& line)
{
    if (log::isEnabled (log::error))
        log::write (log::error, "drag", line);
}

/** The folder of a set's kept stems: the set's cleaned name (cut to fit)
    inside the kept-stems root, or the root itself. */
juce::File keptFolderFor (const juce::String& setName)
{
    const auto root = export_folders::keptStemsRoot();
    const auto set = export_names::fittedChild (root, export_names::clean (setName), {});
    return set != juce::File() ? set : root;
}
} // namespace

DragExports::DragExports (WorkspaceState& state, juce::AudioFormatManager& formatManager, InstanceExportFolder& exportFolder)
    : workspace (state), formats (formatManager), folder (exportFolder)
{
}

juce::File DragExports::getDragExportDirectory() const
{
    return folder.get();
}

juce::File DragExports::materialiseRange (const juce::File& source, juce::int64 start, juce::int64 end, const juce::String& name)
{
    return range_export::materialise (formats, getDragExportDirectory(), source, start, end, name);
}

juce::File DragExports::materialiseForDrag (WorkspaceState::DroppedClip& clip, const juce::String& name)
{
    if (! clip.ready)
        return {};

    if (! clip.generated)
        return range_export::materialise (formats, export_folders::dragExportFolder(), clip.file, clip.startSample, clip.endSample, name);

    const auto index = KeptDownloads::known();
    const auto kept = KeptDownloads::findIn (index, clip.tag);

    if (kept != juce::File() && ! kept.isDirectory())
    {
        // A fresh download is superseded by the copy the user already keeps.
        if (clip.file != kept && isStagedCopy (clip.file) && ! index.namesPath (clip.file.getFullPathName()))
            clip.file.deleteFile();

        clip.file = kept;
        return kept;
    }

    return keepStem (clip, name);
}

juce::File DragExports::keepStem (WorkspaceState::DroppedClip& clip, const juce::String& name)
{
    const auto keptFolder = keptFolderFor (clip.setName);
    shared_folders::make (keptFolder); // a failure shows in the move

    // The name asked for, else the file's own, without its extension.
    auto base = export_names::withoutExtension (export_names::clean (name));

    if (base.isEmpty())
        base = export_names::withoutExtension (export_names::clean (clip.file.getFileName()));

    if (base.isEmpty())
        base = "stem";

    const auto staged = clip.file;
    juce::File target;
    auto moved = juce::Result::fail ("no free name for it in " + keptFolder.getFullPathName());

    // Another process may take a free name first: the move never replaces
    // it, so the next one is tried.
    for (int n = 1; n <= mostKeptNames; ++n)
    {
        target = export_names::numberedChild (keptFolder, base, n, ".wav");

        if (target == staged)
        {
            moved = juce::Result::ok();
            break;
        }

        if (target == juce::File() || target.exists())
            continue;

        moved = file_move::moveWithoutReplacing (staged, target);

        if (moved.wasOk() || ! target.exists())
            break;
    }

    if (moved.failed())
    {
        logError ("could not move " + staged.getFullPathName() + " to " + target.getFullPathName()
                  + " - dragging the staged copy instead (" + moved.getErrorMessage() + ")");
        return staged;
    }

    clip.file = target;

    if (clip.tag.isNotEmpty() && target.existsAsFile())
        KeptDownloads::remember (clip.tag, target);

    pendingExports.push_back ({ clip.id, clip.tag, staged, target });
    return target;
}

juce::StringArray DragExports::materialiseDragItems (const juce::Array<juce::var>& items)
{
    juce::StringArray paths;

    for (const auto& item : items)
    {
        const auto id = static_cast<int> (item.getProperty ("id", -1));
        const auto clip = std::find_if (workspace.clips.begin(), workspace.clips.end(),
                                        [id] (const auto& c) { return c.id == id; });

        if (clip == workspace.clips.end())
            continue;

        const auto file = materialiseForDrag (*clip, item.getProperty ("name", {}).toString());

        if (file != juce::File() && file.existsAsFile())
            paths.addIfNotAlreadyThere (file.getFullPathName(), false);
    }

    return paths;
}

std::vector<PendingExport> DragExports::takePendingExports()
{
    return std::exchange (pendingExports, {});
}

} // namespace quill_ark
