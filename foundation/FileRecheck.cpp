#include "foundation/FileRecheck.h"

#include "foundation/CancelToken.h"

#include <map>

namespace quill_ark
{

FileRecheck::FileRecheck (std::vector<Owner*> o, juce::uint32 interval)
    : owners (std::move (o)), intervalMs (interval)
{
}

FileRecheck::~FileRecheck() = default;

void FileRecheck::recheck()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto now = juce::Time::getMillisecondCounter();

    if (rechecking || (lastStart.has_value() && now - *lastStart < intervalMs))
        return;

    lastStart = now;
    std::vector<std::pair<std::size_t, Entry>> files;
    std::vector<Entry> own;

    for (std::size_t owner = 0; owner < owners.size(); ++owner)
    {
        own.clear();
        owners[owner]->addFilesToRecheck (own);

        for (auto& entry : own)
            files.emplace_back (owner, std::move (entry));
    }

    if (files.empty())
        return;

    rechecking = true;

    looks.post ([answers = answers.poster(), files = std::move (files)]
    {
        // Several owners may hold one file (a clip and a reference of it):
        // it is looked at once.
        std::map<juce::String, FileStamp> looked;

        for (const auto& [owner, entry] : files)
        {
            if (api::shouldStop())
                return;

            const auto path = entry.file.getFullPathName();
            auto found = looked.find (path);

            if (found == looked.end())
                found = looked.emplace (path, file_stamp::of (entry.file)).first;

            if (found->second != entry.seen)
                answers.post (Changed { owner, entry, found->second });
        }

        answers.post (std::nullopt);
    },
    {}, [answers = answers.poster()] { answers.post (std::nullopt); });
}

void FileRecheck::take (std::optional<Changed>&& changed)
{
    if (! changed.has_value())
    {
        rechecking = false;
        return;
    }

    owners[changed->owner]->fileChanged (changed->was, changed->now);
}

} // namespace quill_ark
