#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <string>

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

/** What a program wrote to its standard output, as bytes, and its exit code. */
struct ProgramOutput
{
    /** Nothing when someone else collected the program's end: a host that
        ignores SIGCHLD, or reaps every child of its process itself. */
    std::optional<int> exitCode;
    std::string output;
};

/** Runs a program with an argument list (as runAndWait; standard error is
    discarded), in a process group of its own, and collects its standard
    output until it exits: what it wrote by then is its answer, even while a
    program it started keeps the output open. When `stop` becomes true, or
    the output grows past maxBytes, the program and everything else in its
    group is killed and nothing is returned; nothing either when it could not
    start or did not exit normally. Blocks the calling thread for as long as
    the program runs: a worker's or a thread's own. */
std::optional<ProgramOutput> runForOutput (const juce::StringArray& argv, const std::atomic<bool>& stop, size_t maxBytes);

/** Finds an executable program: a name holding "/" is taken as it is, others
    are looked up on PATH. Returns a default File when there is none. */
juce::File findProgram (const juce::String& name);

} // namespace quill_ark::launcher
