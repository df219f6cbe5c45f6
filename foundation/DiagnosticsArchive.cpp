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

    target.deleteFile();
    juce::FileOutputStream out (target, log::Sink::streamBufferSize);

    if (! out.openedOk())
        return false;

    if (! builder.writeToStream (out, nullptr))
        return false;

    out.flush();
    return out.getStatus().wasOk();
}

} // namespace quill_ark::diagnostics
