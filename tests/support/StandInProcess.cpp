/*
 * Runs a Node program as a child process and talks to it over HTTP. The constructor forks and
 * executes it, and waitUntilListening() reads its address from the ready file; control() and
 * query() build their URLs from that address, so they need a successful wait first. The destructor
 * asks the child to end, then waits for it. While pid is not positive there is no child, and both
 * the wait and the destructor return at once.
 */
#include "StandInProcess.h"

#include "MessageLoop.h"

#include "foundation/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quill_ark::testing
{
namespace
{
// Polls with WNOHANG every 5 ms. After false the child has not been reaped here, so the caller
// still has to wait for it.
bool reap (pid_t pid, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return true;

        juce::Thread::sleep (5);
    }

    return false;
}
} // namespace

StandInProcess::StandInProcess (const juce::File& folder, const juce::StringArray& arguments)
    : readyFile (folder.getChildFile ("standin-ready")),
      logFile (folder.getChildFile ("standin.log"))
{
    const auto node = launcher::findProgram ("node");
    const auto main = juce::File (QUILLARK_STANDIN_DIR).getChildFile ("src/main.js");

    if (node == juce::File() || ! main.existsAsFile())
    {
        // The reason goes to the log file, where output() finds it, and pid stays -1.
        logFile.replaceWithText ("cannot start the stand-in: node or " + main.getFullPathName() + " is missing\n");
        return;
    }

    juce::StringArray argv { node.getFullPathName(), main.getFullPathName(), "--port", "0", "--ready-file", readyFile.getFullPathName() };
    argv.addArray (arguments);

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> texts;
    for (auto& a : argv)
        texts.push_back (a.toStdString());

    // The pointers are taken only once texts is complete, since growing that vector may move the
    // strings they point into.
    std::vector<char*> pointers;
    for (auto& t : texts)
        pointers.push_back (t.data());
    pointers.push_back (nullptr);

    const auto logPath = logFile.getFullPathName().toStdString();
    const int out = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    pid = ::fork();

    // When exec fails, _exit ends the child without running the test's exit handlers or flushing
    // its copied buffers.
    if (pid == 0)
    {
        const int in = ::open ("/dev/null", O_RDONLY);
        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (out, 2);
        // The test's own sockets (the in-process stand-in among them) stay with the test.
        ::close_range (3, ~0u, 0);
        ::execv (pointers[0], pointers.data());
        ::_exit (127);
    }

    ::close (out);
}

StandInProcess::~StandInProcess()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);

    if (! reap (pid, 5000))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

bool StandInProcess::waitUntilListening (int timeoutMs)
{
    if (pid <= 0)
        return false;

    const auto ready = pumpUntil ([this]
    {
        // A child that exits also ends the wait, so a failed start does not use up the whole
        // time-out; the file check below tells the two cases apart.
        return readyFile.existsAsFile() || ::waitpid (pid, nullptr, WNOHANG) == pid;
    }, timeoutMs);

    if (! ready || ! readyFile.existsAsFile())
        return false;

    address = readyFile.loadFileAsString().trim();
    return address.startsWith ("http://127.0.0.1:");
}

int StandInProcess::control (const juce::String& path, const juce::String& json) const
{
    int status = 0;
    auto stream = juce::URL (address + "/_control/" + path)
                      .withPOSTData (json)
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                              .withExtraHeaders ("Content-Type: application/json")
                                              .withConnectionTimeoutMs (5000)
                                              .withStatusCode (&status));

    // Reading to the end makes the call last until the whole answer has arrived.
    if (stream != nullptr)
        stream->readEntireStreamAsString();

    return status;
}

juce::var StandInProcess::query (const juce::String& path) const
{
    auto stream = juce::URL (address + "/_control/" + path)
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withConnectionTimeoutMs (5000));
    return stream != nullptr ? juce::JSON::parse (stream->readEntireStreamAsString()) : juce::var();
}

} // namespace quill_ark::testing
