#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace
{

/** Sends the process's log of the test run to a state folder of its own,
    deleted when the run ends, so no test writes into the user's state folder.
    Runs before main, before anything logs. */
struct TestLogFolder
{
    TestLogFolder()
    {
        std::string pattern = "/tmp/quillark-test-state-XXXXXX";

        if (::mkdtemp (pattern.data()) != nullptr)
        {
            folder = pattern;
            ::setenv ("XDG_STATE_HOME", pattern.c_str(), 1);
        }
    }

    ~TestLogFolder()
    {
        if (! folder.empty())
            juce::File (folder).deleteRecursively();
    }

    std::string folder;
};

const TestLogFolder testLogFolder;

} // namespace
