#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark::launcher
{

/** Starts a program with an argument list, never through a shell. argv[0] is
    the program, looked up on PATH when it holds no "/".

    The program runs detached, in a session of its own, so it outlives the
    plug-in and never becomes a zombie of the host; it inherits no descriptor
    but standard output and error (standard input reads /dev/null). Returns
    whether the program was found and started; what it does afterwards is not
    waited for. Any thread except the audio thread. */
bool launchDetached (const juce::StringArray& argv);

/** Runs a program with an argument list (as launchDetached, but attached,
    with its output discarded) and waits for it for at most timeoutMs, or
    until the calling thread's work should stop (api::shouldStop()); a
    program still running then is killed. Returns its exit code, or nothing
    when it could not start, did not exit normally, ran too long or was
    stopped. Blocks the calling thread. */
std::optional<int> runAndWait (const juce::StringArray& argv, int timeoutMs);

/** Finds an executable program: a name holding "/" is taken as it is, others
    are looked up on PATH. Returns a default File when there is none. */
juce::File findProgram (const juce::String& name);

} // namespace quill_ark::launcher
