#include "DiagnosticsArchive.h"

#include "CancelToken.h"
#include "FolderEntries.h"
#include "PrivateFileOutputStream.h"
#include "UserFolders.h"

namespace quill_ark::diagnostics
{

namespace
{
    /** A log file read for the archive; reads fail once the work should
        stop, which ends the archive's writing there. */
    class StoppableFileInput : public juce::InputStream
    {
    public:
        explicit StoppableFileInput (std::unique_ptr<juce::FileInputStream> in) : source (std::move (in)) {}

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }

        int read (void* destination, int maxBytes) override
        {
            return api::shouldStop() ? -1 : source->read (destination, maxBytes);
        }

    private:
        std::unique_ptr<juce::FileInputStream> source;
    };
} // namespace

juce::File defaultArchiveFolder()
{
    const auto desktop = user_folders::desktop();

    if (desktop.isDirectory())
        return desktop;

    return user_folders::home();
}

juce::File archiveTarget (const juce::File& folder, juce::Time now)
{
    const auto target = folder.getChildFile ("Quillark-logs-" + now.formatted ("%Y%m%d-%H%M%S") + ".zip");
    return target.exists() ? target.getNonexistentSibling() : target;
}

bool writeArchive (log::Sink& sink, const juce::File& target)
{
    sink.flush();

    const auto files = folder_entries::filesMatching (sink.getFolder(), "Quillark-*.log");
    juce::ZipFile::Builder builder;
    auto entries = 0;

    for (const auto& file : files)
    {
        // A file removed since the listing (another process's retention) is
        // left out rather than failing the archive.
        auto in = file.createInputStream();

        if (in == nullptr)
            continue;

        builder.addEntry (new StoppableFileInput (std::move (in)), 9, file.getFileName(), file.getLastModificationTime());
        ++entries;
    }

    if (entries == 0)
        return false;

    // The archive is written beside the target and moved into place only
    // when whole, so a failed write leaves no broken zip behind.
    juce::TemporaryFile temporary (target);

    {
        // Logs are the user's own business: the archive is readable by them
        // only, wherever it is saved.
        PrivateFileOutputStream out (temporary.getFile(), PrivateFileOutputStream::Existing::refuse, log::Sink::streamBufferSize);

        if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
            return false;

        out.flush();

        if (! out.getStatus().wasOk())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace quill_ark::diagnostics
