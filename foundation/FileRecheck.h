#pragma once

#include "foundation/FileStamp.h"
#include "foundation/JobQueue.h"
#include "foundation/SlicedInbox.h"

#include <optional>
#include <vector>

namespace quill_ark
{

/** Looks again, on a worker of its own, at the files that owners have read
    (a clip's probe and warm audio, a reference's length, the melody's
    notes) and tells each owner which of its files are no longer the
    version it read: one stat per file, whatever number of owners read it.

    Each look gathers the owners' files on the message thread (a copy of a
    path and a stamp each, no disk access), stats them on the worker, and
    hands the changed ones back a slice at a time. The message thread never
    waits for the disk, and hears only of files that changed.

    Every member runs on the message thread; the owners outlive this object,
    whose worker stops (within one file) and is waited for as it goes. */
class FileRecheck
{
public:
    /** One file as its owner last read it; `id` is the owner's own. */
    struct Entry
    {
        int id = 0;
        juce::File file;
        FileStamp seen;
    };

    /** What reads files and is told when they change. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** Appends the files it holds, each with the version it read.
            Message thread. */
        virtual void addFilesToRecheck (std::vector<Entry>& files) const = 0;

        /** The file is no longer the version `was.seen` (`now` is its stamp
            on the worker's look, a failed one when it is gone). The owner
            checks that it still holds that version before acting: the
            answer may come after it read the file again. Message thread. */
        virtual void fileChanged (const Entry& was, const FileStamp& now) = 0;
    };

    static constexpr juce::uint32 defaultIntervalMs = 1000;

    explicit FileRecheck (std::vector<Owner*> owners, juce::uint32 intervalMs = defaultIntervalMs);
    ~FileRecheck();

    /** Starts a look unless one is under way or the last one started less
        than the interval ago; the editor's timer calls it. */
    void recheck();

    /** Whether a look is under way (its changes not all handed back yet). */
    bool isRechecking() const noexcept { return rechecking; }

private:
    struct Changed
    {
        std::size_t owner = 0;
        Entry was;
        FileStamp now;
    };

    void take (std::optional<Changed>&& changed);

    const std::vector<Owner*> owners;
    const juce::uint32 intervalMs;
    bool rechecking = false;
    std::optional<juce::uint32> lastStart;

    /** A look's changes, then an empty answer that says it is over. */
    SlicedInbox<std::optional<Changed>> answers { "editor", [this] (std::optional<Changed>&& c) { take (std::move (c)); } };

    /** Destroyed first: stops the look under way and waits for it. */
    JobQueue looks { "Quillark recheck" };

    JUCE_DECLARE_NON_COPYABLE (FileRecheck)
};

} // namespace quill_ark
