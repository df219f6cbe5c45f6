#include "DiagnosticsArchive.h"

namespace quill_ark::diagnostics
{

juce::File defaultArchiveFolder()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    if (desktop.isDirectory())
        return desktop;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File archiveTarget (const juce::File& folder, juce::Time now)
{
    const auto target = folder.getChildFile ("Quillark-logs-" + now.formatted ("%Y%m%d-%H%M%S") + ".zip");
    return target.exists() ? target.getNonexistentSibling() : target;
}

bool writeArchive (log::Sink& sink, const juce::File& target)
{
    sink.flush();

    const auto files = sink.getFolder().findChildFiles (juce::File::findFiles, false, "Quillark-*.log");

    if (files.isEmpty())
        return false;

    juce::ZipFile::Builder builder;

    for (const auto& file : files)
        builder.addFile (file, 9, file.getFileName());

    // The archive is written beside the target and moved into place only
    // when whole, so a failed write leaves no broken zip behind.
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile(), log::Sink::streamBufferSize);

        if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
            return false;

        out.flush();

        if (! out.getStatus().wasOk())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace quill_ark::diagnostics
