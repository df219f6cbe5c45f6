#include "ProgramFileChooser.h"

#include "foundation/Guarded.h"
#include "foundation/Launcher.h"
#include "foundation/Log.h"
#include "foundation/Utf8Text.h"

namespace quill_ark
{
struct ProgramFileChooser::Shared
{
    std::atomic<bool> stopping { false };
    FileDialogs::Done done;
};

namespace
{
/** Far more than the names of every file of a large library picked at once;
    a program writing more is not answering a dialog. */
constexpr size_t maxAnswerBytes = 16 * 1024 * 1024;

/** The request's wildcards, blank-separated as both programs take them. */
juce::String filterOf (const FileDialogRequest& request)
{
    auto patterns = juce::StringArray::fromTokens (request.patterns, ";", {});
    patterns.trim();
    patterns.removeEmptyStrings();
    return patterns.joinIntoString (" ");
}

juce::StringArray kdialogCommand (const FileDialogRequest& request, const juce::String& filter)
{
    juce::StringArray command { "kdialog", "--title", request.title };

    if (request.multiple)
        command.addArray ({ "--multiple", "--separate-output" });

    command.addArray ({ "--getopenfilename", request.startFolder.getFullPathName() });

    if (filter.isNotEmpty())
        command.add ("(" + filter + ")");

    return command;
}

juce::StringArray zenityCommand (const FileDialogRequest& request, const juce::String& filter)
{
    juce::StringArray command { "zenity", "--file-selection", "--title=" + request.title };

    if (request.multiple)
        command.addArray ({ "--multiple", "--separator=\n" });

    // A trailing slash opens the folder itself rather than selecting it.
    if (request.startFolder != juce::File())
        command.add ("--filename=" + request.startFolder.getFullPathName() + "/");

    if (filter.isNotEmpty())
        command.add ("--file-filter=" + filter);

    return command;
}
} // namespace

juce::StringArray ProgramFileChooser::commandFor (const FileDialogRequest& request)
{
    const auto hasKdialog = launcher::findProgram ("kdialog") != juce::File();
    const auto hasZenity = launcher::findProgram ("zenity") != juce::File();
    const auto kdeSession = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");

    if (hasKdialog && (kdeSession || ! hasZenity))
        return kdialogCommand (request, filterOf (request));

    return hasZenity ? zenityCommand (request, filterOf (request)) : juce::StringArray();
}

juce::Array<juce::File> ProgramFileChooser::filesFromOutput (std::string_view output)
{
    juce::Array<juce::File> files;

    while (! output.empty())
    {
        const auto end = output.find ('\n');
        const auto line = output.substr (0, end);
        output.remove_prefix (end == std::string_view::npos ? output.size() : end + 1);

        if (! line.empty() && line.front() == '/')
            files.add (juce::File (utf8::toString (line)));
    }

    return files;
}

ProgramFileChooser::ProgramFileChooser (const juce::StringArray& command, FileDialogs::Done done)
    : shared (std::make_shared<Shared>())
{
    shared->done = std::move (done);

    thread = std::thread ([s = shared, command]
    {
        const auto answer = launcher::runForOutput (command, s->stopping, maxAnswerBytes);
        const auto chosen = answer.has_value() && answer->exitCode == 0 ? filesFromOutput (answer->output) : juce::Array<juce::File>();

        if (s->stopping)
            return;

        // A cancelled dialog exits with 1 and is no fault.
        if (! answer.has_value())
            log::write (log::warn, "editor", command[0] + " did not answer: it failed to start, was killed, or wrote more than 16 MiB");

        guarded::callAsync ("dialog", "a file dialog's answer", [alive = std::weak_ptr<Shared> (s), chosen]
        {
            // The owner sets the flag on the message thread, so a dialog
            // closed meanwhile finds it here.
            if (auto owner = alive.lock(); owner != nullptr && ! owner->stopping)
                owner->done (chosen);
        });
    });
}

ProgramFileChooser::~ProgramFileChooser()
{
    shared->stopping = true;
    thread.join();
}

} // namespace quill_ark
