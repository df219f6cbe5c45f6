#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quill_ark::user_file
{

/** Whether a symbolic link at the file's name is read through. */
enum class Links
{
    /** A link is refused: for the plug-in's own files, which it writes by
        replacing them and which nobody else has reason to link. */
    refuse,
    /** A link to a regular file is read, as where a dotfile manager links
        every file of the user's settings; a link to anything else (a FIFO, a
        device) is refused as that thing would be. */
    follow
};

/** Reads a small file the user's folders hold (settings, indexes, caches)
    into `bytes`, as the cache folders are opened: without following a link
    and without waiting, so a FIFO or a device put in its place never stalls
    the caller, and only when it is a regular file of at most maxBytes.

    False, with `bytes` empty, when the file is missing or cannot be read;
    a link refused, a FIFO, a device, a folder or a file over the cap is also
    logged as a warning (tag "files") naming it. The file is read a quarter
    of a MiB at a time; `stop`, when given, is asked between the pieces
    whether to give up (false then too, nothing logged), so a large file on
    a busy disk holds up no end that is waiting. Any thread. */
bool read (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, Links links = Links::refuse,
           const std::function<bool()>& stop = {});

/** read() without the log, for the log's own files (read while the log is
    set up): a file that is there but refused leaves the reason in
    `refusal`, which is empty otherwise. Any thread. */
bool readQuietly (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, juce::String& refusal,
                  Links links = Links::refuse, const std::function<bool()>& stop = {});

} // namespace quill_ark::user_file
