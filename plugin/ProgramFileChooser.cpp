#include "ProgramFileChooser.h"

#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/OutsidePaths.h"
#include "foundation/Utf8Text.h"

#include <sys/stat.h>

#include <vector>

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

/** What zenity writes between two picks. A file name may hold a line break,
    so a line break alone cannot tell picks apart; a path the dialog gives
    has no empty segment, so it never holds "//", and this could only be
    part of one whose folders are named by line breaks. */
constexpr const char* zenitySeparator = "\n//\n";

/** kdialog has no choice: with --separate-output it ends each pick with a
    line break. */
constexpr const char* kdialogSeparator = "\n";

/** The request's wildcards, blank-separated as both programs take them. */
juce::String filterOf (const FileDialogRequest& request)
{
    auto patterns = juce::StringArray::fromTokens (request.patterns, ";", {});
    patterns.trim();
    patterns.removeEmptyStrings();
    return patterns.joinIntoString (" ");
}

ProgramFileChooser::Invocation kdialogInvocation (const FileDialogRequest& request, const juce::String& filter)
{
    juce::StringArray command { "kdialog", "--title", request.title };

    if (request.multiple)
        command.addArray ({ "--multiple", "--separate-output" });

    command.addArray ({ "--getopenfilename", request.startFolder.getFullPathName() });

    if (filter.isNotEmpty())
        command.add ("(" + filter + ")");

    return { command, request.multiple ? kdialogSeparator : "" };
}

ProgramFileChooser::Invocation zenityInvocation (const FileDialogRequest& request, const juce::String& filter)
{
    juce::StringArray command { "zenity", "--file-selection", "--title=" + request.title };

    if (request.multiple)
        command.addArray ({ "--multiple", juce::String ("--separator=") + zenitySeparator });

    // A trailing slash opens the folder itself rather than selecting it.
    if (request.startFolder != juce::File())
        command.add ("--filename=" + request.startFolder.getFullPathName() + "/");

    if (filter.isNotEmpty())
        command.add ("--file-filter=" + filter);

    return { command, request.multiple ? zenitySeparator : "" };
}

void warn (const juce::String& message)
{
    if (log::isEnabled (log::warn))
        log::write (log::warn, "editor", message);
}

/** Whether the answer names more picks than a dialog's answer may give;
    counts no further than that. */
bool holdsTooManyPicks (std::string_view answer, std::string_view separator)
{
    if (separator.empty())
        return false;

    size_t picks = 1;

    for (auto at = answer.find (separator); at != std::string_view::npos; at = answer.find (separator, at + separator.size()))
        if (++picks > FileDialogs::maxPicks)
            return true;

    return false;
}

/** The picks of an answer, split at the separator (none: the answer is one). */
std::vector<std::string_view> picksOf (std::string_view answer, std::string_view separator)
{
    std::vector<std::string_view> picks;

    while (! separator.empty())
    {
        const auto end = answer.find (separator);

        if (end == std::string_view::npos)
            break;

        picks.push_back (answer.substr (0, end));
        answer.remove_prefix (end + separator.size());
    }

    picks.push_back (answer);
    return picks;
}

/** Whether the bytes name a folder (a link to one counts: a path runs on
    through it). */
bool isFolder (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

/** Why the picks cannot be told apart with certainty; empty when they can. */
juce::String whyAmbiguous (const std::vector<std::string_view>& picks, std::string_view separator)
{
    for (size_t i = 0; i < picks.size(); ++i)
    {
        if (picks[i].empty() || picks[i].front() != '/')
            return "a pick is no absolute path, so a name may hold what separates the picks";

        // Read the other way, this pick, the separator and the next pick
        // would be one path, running through what the first two name.
        if (i + 1 < picks.size() && isFolder (std::string (picks[i]) + std::string (separator)))
            return "a picked path followed by what separates the picks names a folder, so they could be one pick";
    }

    return {};
}

FileDialogAnswer readAnswer (const ProgramFileChooser::Invocation& invocation, const ProgramFileChooser::Run& run,
                             const std::atomic<bool>& stopping)
{
    const auto answer = run (invocation.command, stopping, maxAnswerBytes);

    if (! answer.has_value())
    {
        if (! stopping)
            warn (invocation.command[0] + " did not answer: it failed to start, was killed, or wrote more than 16 MiB");

        return {};
    }

    // A cancelled dialog exits with 1 and is no fault. When the host reaped
    // the program itself, no exit code is known: what it wrote is the answer
    // (nothing, when cancelled).
    if (answer->exitCode.value_or (0) != 0)
        return {};

    return ProgramFileChooser::filesFromOutput (answer->output, invocation.separator);
}
} // namespace

ProgramFileChooser::Invocation ProgramFileChooser::invocationFor (const FileDialogRequest& request)
{
    const auto hasKdialog = launcher::findProgram ("kdialog") != juce::File();
    const auto hasZenity = launcher::findProgram ("zenity") != juce::File();
    const auto kdeSession = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");

    if (hasKdialog && (kdeSession || ! hasZenity))
        return kdialogInvocation (request, filterOf (request));

    return hasZenity ? zenityInvocation (request, filterOf (request)) : Invocation();
}

FileDialogAnswer ProgramFileChooser::filesFromOutput (std::string_view output, std::string_view separator)
{
    // The program ends its answer with a line break; a name may end in one
    // of its own before it.
    if (! output.empty() && output.back() == '\n')
        output.remove_suffix (1);

    if (output.empty())
        return {};

    // A NUL cuts a string short: what follows it would be lost unseen.
    if (output.find ('\0') != std::string_view::npos)
    {
        warn ("refused the file dialog's answer: it holds a NUL byte, which no path can");
        return { {}, FileDialogs::unsafeAnswer };
    }

    // Counted before anything is split or looked up: 16 MiB of "/a" lines
    // name millions, each a look-up here and a clip for the workspace.
    if (holdsTooManyPicks (output, separator))
    {
        warn ("refused the file dialog's answer: it names more than " + juce::String (FileDialogs::maxPicks)
              + " files, more than one import takes");
        return { {}, FileDialogs::tooManyPicks };
    }

    const auto picks = picksOf (output, separator);

    if (const auto why = whyAmbiguous (picks, separator); why.isNotEmpty())
    {
        warn ("refused the file dialog's answer of " + juce::String (picks.size()) + " pick(s): " + why);
        return { {}, FileDialogs::unsafeAnswer };
    }

    FileDialogAnswer answer;

    for (const auto pick : picks)
    {
        if (pick.size() > outside_paths::maxBytes)
        {
            warn ("left out a pick of " + juce::String ((juce::int64) pick.size()) + " bytes: longer than any path the system opens");
            continue;
        }

        if (const auto file = outside_paths::toFile (utf8::toString (pick)))
            answer.chosen.add (*file);
        else
            warn ("left out a pick holding a \"..\" segment, which only the file system could resolve");
    }

    return answer;
}

ProgramFileChooser::ProgramFileChooser (Invocation invocation, FileDialogs::Done done, Run run)
    : shared (std::make_shared<Shared>())
{
    shared->done = std::move (done);

    thread = std::thread ([s = shared, invocation = std::move (invocation), run = std::move (run)]
    {
        FileDialogAnswer chosen;

        // Fenced as every worker is: an exception leaving this thread would
        // end the host. One while the answer is read (no memory for it)
        // ends the dialog as a failed program does, with nothing chosen.
        guarded::run ("dialog", "reading a file dialog's answer", [&] { chosen = readAnswer (invocation, run, s->stopping); });

        if (s->stopping)
            return;

        guarded::run ("dialog", "answering a file dialog", [&]
        {
            guarded::callAsync ("dialog", "a file dialog's answer", [alive = std::weak_ptr<Shared> (s), chosen]
            {
                // The owner sets the flag on the message thread, so a dialog
                // closed meanwhile finds it here.
                if (auto owner = alive.lock(); owner != nullptr && ! owner->stopping)
                    owner->done (chosen);
            });
        });
    });
}

ProgramFileChooser::~ProgramFileChooser()
{
    shared->stopping = true;
    thread.join();
}

} // namespace quill_ark
