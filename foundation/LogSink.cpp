/*
 * Writes log lines to a file and, when asked, to standard error. write() opens the file on first
 * need through openLocked(), which checks the folder, removes old logs and opens the stream; the
 * stamped line then goes to writeLine(), which prints it, holds it in memory or appends it, with
 * continueLocked() starting a new part when the limit is reached. The stream, the held lines and
 * the state flags are shared under one lock, which the methods ending in "Locked" expect their
 * caller to hold; the level is a separate atomic. After closeForExit() no file is opened again.
 */
#include "LogSink.h"

#include "FolderEntries.h"
#include "LogLine.h"
#include "PrivateFolder.h"
#include "UserFile.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::log
{

namespace
{
    juce::String environmentText (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {});
    }

    /** The level file's text. Read quietly: the log it would warn in is
        the one being set up. */
    juce::String levelFileText (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        juce::String refusal;
        // The outcome is not looked at: a text that names no level makes startLevel() fall back to
        // info.
        user_file::readQuietly (file, 1024, bytes, refusal);
        return utf8::toString (bytes.getData(), bytes.getSize());
    }

    /** Closes the process's log at static teardown. Built after the first
        stream, so it runs before the framework's leak checks. */
    struct ExitCloser
    {
        Sink& sink;
        ~ExitCloser() { sink.closeForExit(); }
    };

    void closeAtExit (Sink& sink)
    {
        // A function's static is built once, on the first call, so later calls, as for each new
        // part, register nothing more.
        static ExitCloser closer { sink };
    }

    /** Whether a process with this id exists; one we may not signal exists
        too. */
    bool processIsAlive (int processId)
    {
        // Signal 0 delivers nothing and only tests for the process. The test for a positive id
        // matters: kill() takes 0 as the caller's own process group, so a file name without an id
        // would count as alive and never be deleted.
        return processId > 0 && (::kill (processId, 0) == 0 || errno == EPERM);
    }
} // namespace

bool stderrCopyFromText (const juce::String& text)
{
    // The leading integer, as C's atoi reads it: "12abc" is 12, "yes" is 0.
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;

    if (*p == '+' || *p == '-')
        ++p;

    // With the zeros skipped, one digit decides and no number is built that could overflow: "007"
    // is on, "0" and "0x1" are off.
    while (*p == '0')
        ++p;

    return *p >= '1' && *p <= '9';
}

Level startLevel (const juce::String& environmentText, const juce::String& levelFileText)
{
    if (auto level = levelFromString (environmentText))
        return *level;

    if (auto level = levelFromString (levelFileText))
        return *level;

    return info;
}

juce::String firstFileName (juce::Time now, int processId)
{
    // Fixed-width date and time come first, so sorting by name also sorts by start time;
    // applyRetention() relies on this.
    return "Quillark-" + now.formatted ("%Y%m%d-%H%M%S") + "-" + juce::String (processId) + ".log";
}

int processIdOfFile (const juce::File& file)
{
    // "Quillark-<date>-<time>-<pid>.log", a part "...-<pid>.<n>.log".
    const auto name = file.getFileName();

    if (! name.startsWith ("Quillark-") || ! name.endsWith (".log"))
        return 0;

    // For "Quillark-20240131-235959-4242.2.log" the text after the last dash is "4242.2.log", and
    // up to its first dot "4242".
    const auto digits = name.fromLastOccurrenceOf ("-", false, false).upToFirstOccurrenceOf (".", false, false);

    // Nine digits at most keep the value within an int.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return 0;

    return digits.getIntValue();
}

void applyRetention (const juce::File& folder, const juce::File& keep, juce::Time now)
{
    auto files = folder_entries::filesMatching (folder, "Quillark-*.log");

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    const auto oldest = now.toMilliseconds() - Sink::maximumAgeMs;
    // With 15 files this is 3, so indices 0 to 2 go whatever their age; with 12 or fewer it is
    // zero or negative and only age decides.
    const auto firstKept = files.size() - Sink::keptOldFiles;

    for (int k = 0; k < files.size(); ++k)
    {
        const auto& file = files.getReference (k);

        // Another process still writing its file (each plug-in scan starts
        // one) keeps it, however many files are newer.
        if (file.getFullPathName().equalsIgnoreCase (keep.getFullPathName()) || processIsAlive (processIdOfFile (file)))
            continue;

        // An unreadable modification time reads as the epoch, so counts as old.
        if (k < firstKept || file.getLastModificationTime().toMilliseconds() < oldest)
            file.deleteFile();
    }
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();

    // The root folder is its own parent, which ends the recursion.
    if (parent != folder && ! createPrivateFolder (parent))
        return false;

    ::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU);
    // Asks for the folder itself, not for mkdir's result, since another process may have created
    // it in the meantime.
    return folder.isDirectory();
}

juce::String preparePrivateFolder (const juce::File& folder)
{
    createPrivateFolder (folder);

    // A link to a missing target does not exist either, but it goes on to the privacy check
    // instead of being reported as a failed creation.
    if (! folder.exists() && ! folder.isSymbolicLink())
        return "cannot create the log folder " + folder.getFullPathName();

    const auto reason = folders::whyNotPrivate (folder);
    return reason.isEmpty() ? reason : "the log folder " + folder.getFullPathName() + " " + reason;
}

//==============================================================================
Sink::Sink (juce::File logFolder, juce::int64 limit, Clock millisecondClock)
    : folder (std::move (logFolder)),
      partLimit (limit),
      clock (millisecondClock != nullptr ? std::move (millisecondClock) : Clock (juce::Time::getMillisecondCounter))
{
    auto stderrText = environmentText ("QUILLARK_LOG_STDERR");
    stderrCopy = stderrCopyFromText (stderrText.isEmpty() ? juce::String ("0") : stderrText);

    currentLevel.store (startLevel (environmentText ("QUILLARK_LOG_LEVEL"),
                                    levelFileText (getLevelFile())));
}

Sink::~Sink()
{
    const juce::ScopedLock sl (lock);

    if (stream != nullptr)
        stream->flush();
}

juce::File Sink::getCurrentFile() const
{
    const juce::ScopedLock sl (lock);
    return currentFile;
}

void Sink::open()
{
    const juce::ScopedLock sl (lock);
    openLocked();
    writeHeldLocked();
}

void Sink::holdUntilOpened()
{
    const juce::ScopedLock sl (lock);

    // After a failed open the lines go on without a file as before; holding
    // them would only keep them from the standard error copy's company.
    if (stream == nullptr && ! closed && ! openFailed)
        holding = true;
}

bool Sink::openBeginningWith (const std::function<juce::String (const juce::File&)>& compose)
{
    const juce::ScopedLock sl (lock);
    openLocked();

    const auto opened = stream != nullptr;

    // If a file was open already, the block is added at its present end.
    if (opened)
        stream->writeText (compose (currentFile), false, false, nullptr);

    writeHeldLocked();
    return opened;
}

void Sink::writeHeldLocked()
{
    holding = false;

    // Without a stream the held lines are dropped; the standard error copy, when on, had them as
    // they arrived.
    if (stream != nullptr)
        for (const auto& line : held)
            stream->writeText (line + "\r\n", false, false, nullptr);

    held.clear();

    if (stream != nullptr)
        stream->flush();
}

void Sink::openLocked()
{
    if (stream != nullptr || closed)
        return;

    // The difference of two counter readings is right across a wrap.
    const auto attempt = clock();

    // Unsigned subtraction handles the wrap: a last attempt 1000 ms before it and a reading of
    // 2000 after it give 3000, still under 5000, so no new try.
    if (openFailed && attempt - lastOpenAttempt < openRetryMs)
        return;

    lastOpenAttempt = attempt;

    if (const auto refusal = preparePrivateFolder (folder); refusal.isNotEmpty())
    {
        // Counts as a failed attempt, so the folder is checked again only after openRetryMs, while
        // refusalReported keeps the message to the first refusal.
        openFailed = true;

        if (! refusalReported)
        {
            refusalReported = true;
            const auto text = "Quillark: not logging to a file: " + refusal + "\n";
            std::fputs (text.toRawUTF8(), stderr);
            std::fflush (stderr);
        }

        return;
    }

    const auto now = juce::Time::getCurrentTime();
    fileName = firstFileName (now, static_cast<int> (::getpid()));
    currentFile = folder.getChildFile (fileName);

    // Runs before the new file exists, so the twelve kept are normally all earlier ones.
    applyRetention (folder, currentFile, now);
    openFailed = ! openStreamLocked (currentFile);
}

bool Sink::openStreamLocked (const juce::File& file)
{
    // A part of an earlier process with the same id and second may be
    // continued; a link planted at the name never is.
    auto newStream = std::make_unique<PrivateFileOutputStream> (file, PrivateFileOutputStream::Existing::append, streamBufferSize);

    if (! newStream->openedOk())
        return false;

    // Assigned only after a successful open, so a stream that is not null can be written to.
    stream = std::move (newStream);

    if (closesAtExit)
        closeAtExit (*this);

    return true;
}

void Sink::write (Level level, const juce::String& tag, const juce::String& message)
{
    {
        const juce::ScopedLock sl (lock);

        if (! holding)
            openLocked();
    }

    // Formatted outside the lock, because finding the thread's name calls into the framework and
    // nothing else may be locked under the sink's lock. Another thread may write in between, so
    // neighbouring lines can be slightly out of time order.
    const auto line = formatLine (juce::Time::currentTimeMillis(), level, tag, currentThreadName(), message);
    writeLine (line);
}

void Sink::writeLine (const juce::String& line)
{
    const juce::ScopedLock sl (lock);

    // Comes before the hold test, so held lines still show on standard error at once.
    if (stderrCopy)
    {
        const auto text = line + "\n";
        std::fputs (text.toRawUTF8(), stderr);
        std::fflush (stderr);
    }

    if (holding)
    {
        if (held.size() < static_cast<size_t> (maxHeldLines))
            held.push_back (line);

        return;
    }

    // The size is tested before the line is written, so a part can pass the limit by its last line
    // but a line is never split.
    if (stream != nullptr && stream->getPosition() >= partLimit)
        continueLocked();

    if (stream != nullptr)
    {
        stream->writeText (line + "\r\n", false, false, nullptr);
        stream->flush();
    }
}

void Sink::continueLocked()
{
    // Needs an open stream, as the closing note goes into the old part before it is let go.
    ++partNumber;
    stream->writeText ("--- continues in part " + juce::String (partNumber) + " ---\r\n", false, false, nullptr);
    stream.reset();

    // Built from fileName, which keeps the first file's name, so parts end in ".1.log" and
    // ".2.log" and not ".1.2.log".
    const auto base = fileName.upToLastOccurrenceOf (".log", false, false);
    currentFile = folder.getChildFile (base + "." + juce::String (partNumber) + ".log");

    openStreamLocked (currentFile);
}

bool Sink::writeUnstamped (const std::function<juce::String (const juce::File&)>& compose)
{
    const juce::ScopedLock sl (lock);

    if (stream == nullptr)
        return false;

    stream->writeText (compose (currentFile), false, false, nullptr);
    stream->flush();
    return true;
}

void Sink::flush()
{
    const juce::ScopedLock sl (lock);

    if (stream != nullptr)
        stream->flush();
}

void Sink::closeForExit()
{
    const juce::ScopedLock sl (lock);

    if (stream != nullptr)
        stream->flush();

    stream.reset();
    // Without this flag the next write() would find no stream and open a new file during exit.
    closed = true;
}

Sink& getSink()
{
    static Sink* const sink = []
    {
        auto* s = new Sink (defaultFolder());
        // Set before the sink is handed out, so it holds by the time the first stream opens.
        s->setClosesAtExit (true);
        return s;
    }();

    return *sink;
}

} // namespace quill_ark::log
