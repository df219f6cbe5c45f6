#pragma once

#include "support/MessageLoop.h"
#include "support/SpawnedProcess.h"

namespace quill_ark::testing
{

/** A writer of another host caught midway (quillark_kept_writer
    --hold-lock): it took the kept-downloads index's lock and read the
    index, and is stopped (SIGSTOP, as a debugger would) before it writes.
    The test's own thread. */
class StoppedKeptWriter
{
public:
    /** Starts it, in `folder`, keeping `uri` -> `kept`, and stops it once it
        holds the lock. */
    StoppedKeptWriter (const juce::File& folder, const juce::String& uri, const juce::File& kept, int timeoutMs)
        : locked (folder.getChildFile ("locked")),
          go (folder.getChildFile ("go")),
          writer ({ QUILLARK_TEST_KEPT_WRITER, "--hold-lock", uri, kept.getFullPathName(), locked.getFullPathName(), go.getFullPathName() })
    {
        stopped = writer.started() && pumpUntil ([this] { return locked.exists(); }, timeoutMs) && writer.stop();
    }

    /** Whether it holds the lock, stopped. */
    bool isStopped() const noexcept { return stopped; }

    /** Lets it go on: it writes the index it read with its stem added, and
        ends. Whether it ended well. */
    bool finish (int timeoutMs) { return go.create().wasOk() && writer.resume() && writer.waitForExit (timeoutMs) == 0; }

private:
    juce::File locked, go;
    SpawnedProcess writer;
    bool stopped = false;
};

} // namespace quill_ark::testing
