#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace quill_ark::testing
{

/** A fresh folder of a unique name in the temporary directory, readable by
    the user only, deleted with everything in it when the test ends. Tests run
    in parallel processes, so the name is never guessed. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("quillark-test-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~TemporaryFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** Writes an executable shell script: the body after a "#!/bin/sh" line,
    with Unix line ends (JUCE's text writer would end lines in CR LF, which
    makes the kernel look for "/bin/sh\r"). Returns whether it was written. */
inline bool writeShellScript (const juce::File& file, const juce::String& body)
{
    return file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n") && file.setExecutePermission (true);
}

/** Sets (or with nullptr, unsets) an environment variable for the life of the
    object, then puts back what was there. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const char* value)
        : name (variableName)
    {
        if (const auto* previous = std::getenv (name))
            saved = std::string (previous);

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironmentVariable()
    {
        if (saved.has_value())
            ::setenv (name, saved->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

/** The permission bits of a path itself (a link is not followed); -1 when
    there is nothing. */
inline int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

} // namespace quill_ark::testing
