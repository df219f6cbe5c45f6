#pragma once

#include "Log.h"
#include "PrivateFileOutputStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace quill_ark::log
{

/** Where log lines go: one text file per process in the log folder, continued
    in numbered parts once a file has grown past the part limit, and a copy on
    the standard error stream when QUILLARK_LOG_STDERR asks for it.

    The process has one, reached through getSink(); tests build their own on a
    temporary folder. Each plug-in format loaded in a host process has a sink
    of its own (a VST3 and an LV2 in one session): two that open in the same
    second share the file, each line appended whole. Every member may be called from any thread except the
    audio thread.

    The sink's lock is the last lock ever taken: nothing else is locked while it
    is held, and no code that could take another lock runs under it.
*/
class Sink
{
public:
    static constexpr juce::int64 defaultPartLimit = 16 * 1024 * 1024;
    static constexpr size_t streamBufferSize = 16384;
    static constexpr int keptOldFiles = 12;
    static constexpr juce::int64 maximumAgeMs = 14LL * 24 * 60 * 60 * 1000;

    /** After a file could not be opened, lines go on without one (to standard
        error only, when the copy is on) for this long before the next try, so
        a folder that cannot be written costs nothing per line. */
    static constexpr juce::uint32 openRetryMs = 5000;

    /** Milliseconds from any fixed start, as juce::Time::getMillisecondCounter
        counts them (the default). Called under the sink's lock. */
    using Clock = std::function<juce::uint32()>;

    /** Reads QUILLARK_LOG_STDERR, QUILLARK_LOG_LEVEL and the folder's
        "log-level.txt" now; opens no file yet. */
    explicit Sink (juce::File folder, juce::int64 partLimit = defaultPartLimit, Clock clock = {});
    ~Sink();

    bool isEnabled (int level) const noexcept { return currentLevel.load (std::memory_order_relaxed) >= level; }
    int getLevel() const noexcept { return currentLevel.load (std::memory_order_relaxed); }

    /** Takes effect at once for every thread. */
    void setLevel (Level level) noexcept { currentLevel.store (level, std::memory_order_relaxed); }

    bool copiesToStderr() const noexcept { return stderrCopy; }
    const juce::File& getFolder() const noexcept { return folder; }

    /** "log-level.txt" in the folder: the level the next process starts at. */
    juce::File getLevelFile() const { return folder.getChildFile ("log-level.txt"); }

    /** The file being written; a default File while none is open. */
    juce::File getCurrentFile() const;

    /** Opens the first file of the process when none is open, removing old
        log files first; after a failed attempt, not again before openRetryMs
        have passed. A folder that preparePrivateFolder refuses gets no file
        (and no retention); the refusal is told once on standard error.
        Ends a hold: the lines held meanwhile follow in the file. */
    void open();

    /** The most lines a hold keeps; later ones reach only the standard error
        copy. */
    static constexpr int maxHeldLines = 2000;

    /** Until the next open(), lines are kept in memory instead of opening a
        file, so a process that only loads the plug-in to describe it (a
        build step, a host's scan) leaves nothing in the user's folders. Does
        nothing once a file is open. Any thread. */
    void holdUntilOpened();

    /** Time-stamps and writes one line. */
    void write (Level level, const juce::String& tag, const juce::String& message);

    /** Writes an already formatted line: to standard error when the copy is
        on, and to the file (continuing in a new part first when the file is
        full). */
    void writeLine (const juce::String& line);

    /** Writes a block of text to the open file as it is, with no time stamp and
        no size test, and flushes. The text is composed under the lock from the
        current file, so compose must be quick and take no lock. Returns false
        when no file is open. */
    bool writeUnstamped (const std::function<juce::String (const juce::File& currentFile)>& compose);

    /** open(), with a block of text (composed as for writeUnstamped) written
        before the lines held until now. Returns false when no file is open. */
    bool openBeginningWith (const std::function<juce::String (const juce::File& currentFile)>& compose);

    /** Pushes buffered lines to the file. */
    void flush();

    /** Flushes and closes the file for good; later lines reach only the
        standard error copy. Used when the process exits, while other threads
        may still be logging. */
    void closeForExit();

    /** Closes the file at static teardown (so no stream object outlives the
        process's leak checks); only the process's sink asks for this. */
    void setClosesAtExit (bool shouldClose) noexcept { closesAtExit = shouldClose; }

private:
    void openLocked();
    void writeHeldLocked();
    void continueLocked();
    bool openStreamLocked (const juce::File& file);

    mutable juce::CriticalSection lock;
    const juce::File folder;
    juce::File currentFile;
    juce::String fileName;
    std::unique_ptr<PrivateFileOutputStream> stream;
    std::atomic<int> currentLevel { info };
    bool stderrCopy = false;
    int partNumber = 0;
    const juce::int64 partLimit;
    bool closed = false;
    bool holding = false;
    std::vector<juce::String> held; // not a StringArray: the process's sink is never destroyed
    bool closesAtExit = false;
    const Clock clock;
    bool openFailed = false;
    bool refusalReported = false;
    juce::uint32 lastOpenAttempt = 0;

    JUCE_DECLARE_NON_COPYABLE (Sink)
};

/** The process's sink, built on first use and never destroyed, so threads
    still logging while the process exits find it alive. */
Sink& getSink();

/** QUILLARK_LOG_STDERR's rule: on when the text's leading integer (blanks and
    a sign allowed first, anything after the digits ignored) is not zero. */
bool stderrCopyFromText (const juce::String& text);

/** The level a process starts at: the environment variable's level, else the
    level file's, else info. */
Level startLevel (const juce::String& environmentText, const juce::String& levelFileText);

/** Name of a process's first log file, e.g. "Quillark-20240131-235959-4242.log". */
juce::String firstFileName (juce::Time now, int processId);

/** The process id in a log file's name (a first file's or a part's); 0 when
    the name holds none. */
int processIdOfFile (const juce::File& file);

/** Deletes old log files in the folder: all but the newest twelve by name, and
    any older than fourteen days; never the file to keep, nor a file of a
    process that is still running. */
void applyRetention (const juce::File& folder, const juce::File& keep, juce::Time now);

/** Creates the folder and its missing parents readable by the user only
    (0700). Returns whether the folder exists afterwards. */
bool createPrivateFolder (const juce::File& folder);

/** Makes the folder ready to hold logs: creates it (as createPrivateFolder)
    when missing, refuses one that is a symbolic link or belongs to another
    user (retention would delete files wherever it leads, and others could
    read or plant files there), and narrows a wider mode to 0700. Returns why
    the folder cannot be used; empty when it can. */
juce::String preparePrivateFolder (const juce::File& folder);

} // namespace quill_ark::log
