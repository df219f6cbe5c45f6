/*
 * Tests the launcher with real shell scripts written into a temporary folder. Detached programs
 * report through a file that the tests poll for, while programs that are waited for report by exit
 * code or captured output. Process state, such as zombies or a child still running, is read from
 * /proc. Time limits on the waits make a hanging call show up as a failure, and long sleeps in the
 * scripts make it clear that a program was stopped and did not end by itself. The reveal tests put
 * their own dbus-send and xdg-open first on PATH.
 */
#include "foundation/CancelToken.h"
#include "foundation/FileReveal.h"
#include "foundation/Launcher.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill_ark
{

namespace
{
juce::File writeScript (const juce::File& file, const juce::String& body)
{
    testing::writeShellScript (file, body);
    return file;
}

/** Waits for a detached program's output file (no message thread involved). */
bool waitForFile (const juce::File& file, int timeoutMs = 10000)
{
    // The wait ends as soon as the file exists, whatever it holds. The recorder script writes to a
    // .part file and renames it, so its output is complete once it is seen.
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        if (file.existsAsFile())
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

/** Zombie children of this process whose command is the given one. */
int zombieChildrenNamed (const juce::String& command)
{
    int zombies = 0;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // A stat line looks like "412 (sleep) Z 400 ...". The name may itself contain spaces or
        // brackets, so it is taken from the first '(' to the last ')'. After that, field 0 is the
        // state and field 1 the parent's id. An entry that vanished meanwhile reads as empty and
        // is passed over.
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (") ", false, false), " ", {});

        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == ::getpid() && name == command)
            ++zombies;
    }

    return zombies;
}

/** A program that records its arguments, its parent, its session and whether
    descriptor 200 reached it, into the file named by its first argument. */
const char* const recorder = R"sh(out="$1"; shift
{
  for a in "$@"; do printf 'arg:%s\n' "$a"; done
  printf 'ppid:%s\n' "$PPID"
  printf 'sid:%s\n' "$(cut -d' ' -f6 /proc/$$/stat)"
  if [ -e /proc/$$/fd/200 ]; then echo 'fd200:open'; else echo 'fd200:closed'; fi
} > "$out.part"
mv "$out.part" "$out")sh";

struct Launcher : ::testing::Test
{
    testing::TemporaryFolder temporary;
};
} // namespace

TEST_F (Launcher, PassesEveryArgumentAsItIsWithoutAShell)
{
    const auto program = writeScript (temporary / "record", recorder);
    const auto out = temporary / "out.txt";
    const auto pwned = temporary / "pwned";

    // A shell would split, unquote or run these. Two of them would create the file "pwned", and
    // the empty string and "-f" must also arrive as arguments of their own.
    const juce::StringArray tricky { "two words", "'quoted'", "\"double\"", "$(touch " + pwned.getFullPathName() + ")",
                                     "; touch " + pwned.getFullPathName(), "`id`", "", "-f" };

    auto argv = juce::StringArray { program.getFullPathName(), out.getFullPathName() };
    argv.addArray (tricky);

    ASSERT_TRUE (launcher::launchDetached (argv));
    ASSERT_TRUE (waitForFile (out));

    juce::StringArray received;

    // Each argument is on a line of its own after "arg:", so an empty argument is still visible as
    // a bare prefix.
    for (const auto& line : juce::StringArray::fromLines (out.loadFileAsString()))
        if (line.startsWith ("arg:"))
            received.add (line.substring (4));

    EXPECT_EQ (received, tricky);
    EXPECT_FALSE (pwned.exists());
}

TEST_F (Launcher, TheProgramRunsDetachedWithoutOurDescriptorsAndLeavesNoZombie)
{
    const auto program = writeScript (temporary / "record", recorder);
    const auto out = temporary / "out.txt";

    // A descriptor the host left open without close-on-exec.
    const auto descriptor = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (descriptor, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 200 would reach a started program
    // unless the launcher closes it.
    ASSERT_EQ (::dup2 (descriptor, 200), 200);
    ::close (descriptor);

    // The result is kept and checked only after 200 is closed again, so that a failing check does
    // not leave the descriptor open for later tests.
    const auto started = launcher::launchDetached ({ program.getFullPathName(), out.getFullPathName() });
    ::close (200);

    ASSERT_TRUE (started);
    ASSERT_TRUE (waitForFile (out));

    const auto text = out.loadFileAsString();
    EXPECT_TRUE (text.contains ("fd200:closed")) << text;
    // The line break is part of the search text: without it, process 12 would also match
    // "ppid:123".
    EXPECT_FALSE (text.contains ("ppid:" + juce::String (::getpid()) + "\n")) << text;
    EXPECT_FALSE (text.contains ("sid:" + juce::String (::getsid (0)) + "\n")) << text;
    EXPECT_EQ (zombieChildrenNamed ("setsid"), 0);
    EXPECT_EQ (zombieChildrenNamed ("record"), 0);
}

TEST_F (Launcher, RefusesAProgramItCannotFind)
{
    // The failure has to come back to the caller in each case: a name that is not on PATH, an
    // empty command, and a full path where no file exists.
    EXPECT_FALSE (launcher::launchDetached ({ "quillark-no-such-program" }));
    EXPECT_FALSE (launcher::launchDetached ({}));
    EXPECT_FALSE (launcher::runAndWait ({ (temporary / "missing").getFullPathName() }, 1000).has_value());
}

TEST_F (Launcher, FindsProgramsOnThePath)
{
    const auto shell = launcher::findProgram ("sh");
    EXPECT_EQ (shell.getFileName(), "sh");
    EXPECT_TRUE (shell.existsAsFile());
    EXPECT_EQ (launcher::findProgram (shell.getFullPathName()), shell);

    const auto notExecutable = temporary / "plain";
    notExecutable.replaceWithText ("x");
    // PATH now holds only the temporary folder, so the file can be found by name. It has no
    // execute permission, so the search still gives an empty file. The lookup of sh needs the
    // normal PATH and therefore comes first.
    testing::ScopedEnvironmentVariable path ("PATH", temporary.get().getFullPathName().toRawUTF8());
    EXPECT_EQ (launcher::findProgram ("plain"), juce::File());
}

TEST_F (Launcher, RunAndWaitGivesTheExitCode)
{
    const auto program = writeScript (temporary / "three", "exit 3");
    EXPECT_EQ (launcher::runAndWait ({ program.getFullPathName() }, 10000), 3);
}

TEST_F (Launcher, RunAndWaitStopsAProgramThatRunsTooLong)
{
    // exec replaces the shell with sleep, so the process to stop is sleep itself and a zombie
    // would carry that name.
    const auto program = writeScript (temporary / "slow", "exec sleep 30");
    const auto before = juce::Time::getMillisecondCounter();

    EXPECT_FALSE (launcher::runAndWait ({ program.getFullPathName() }, 200).has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 5000u);
    EXPECT_EQ (zombieChildrenNamed ("sleep"), 0);
}

TEST_F (Launcher, RunAndWaitGivesUpWhenItsThreadIsToldToStop)
{
    const auto program = writeScript (temporary / "slow", "exec sleep 30");
    api::CancelToken token;
    const api::ScopedCancelToken scope (token);
    // The token is cancelled before the call starts, so it has to end the wait long before the 20
    // s limit does.
    token.cancel();

    const auto before = juce::Time::getMillisecondCounter();

    EXPECT_FALSE (launcher::runAndWait ({ program.getFullPathName() }, 20000).has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);
    EXPECT_EQ (zombieChildrenNamed ("sleep"), 0);
}

TEST_F (Launcher, RunForOutputKeepsEveryByteAndTheExitCode)
{
    // Bytes that are not UTF-8, a NUL and more than one read's worth.
    const auto program = writeScript (temporary / "talker", "printf 'a\\0\\301\\201'; head -c 100000 /dev/zero | tr '\\0' x; echo oops >&2; exit 3");
    const std::atomic<bool> stop { false };

    const auto answer = launcher::runForOutput ({ program.getFullPathName() }, stop, 1 << 20);

    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->exitCode, std::optional<int> (3));
    ASSERT_EQ (answer->output.size(), 4u + 100000u) << "standard error is not part of the answer";
    // The length is given because a plain literal would end at the NUL.
    EXPECT_EQ (answer->output.substr (0, 4), std::string ("a\0\301\201", 4));
}

TEST_F (Launcher, RunForOutputGivesUpOnAnAnswerPastItsLimitOrWhenToldToStop)
{
    const auto endless = writeScript (temporary / "endless", "exec yes");
    const std::atomic<bool> keepGoing { false };

    // yes never ends and the flag is never set, so only the limit of 65536 bytes can end this
    // call.
    EXPECT_FALSE (launcher::runForOutput ({ endless.getFullPathName() }, keepGoing, 64 * 1024).has_value());

    const auto silent = writeScript (temporary / "silent", "exec sleep 30");
    std::atomic<bool> stop { false };
    std::thread stopper ([&stop] { juce::Thread::sleep (100); stop = true; });
    const auto before = juce::Time::getMillisecondCounter();

    EXPECT_FALSE (launcher::runForOutput ({ silent.getFullPathName() }, stop, 1024).has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);
    // The thread writes to a local flag, so it has to be joined before the test returns.
    stopper.join();
    EXPECT_EQ (zombieChildrenNamed ("sleep"), 0);
    EXPECT_EQ (zombieChildrenNamed ("yes"), 0);
}

namespace
{
/** Whether the process has ended (gone, or a zombie waiting for its parent). */
bool hasEnded (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (") ", false, false).startsWithChar ('Z');
}

/** The number a program wrote to the file, once it is there (10 s at most). */
pid_t pidWrittenTo (const juce::File& file)
{
    // Gives 0 if no number appeared. Callers check for that before calling kill, since kill with 0
    // would signal the test's own process group.
    return waitForFile (file) ? (pid_t) file.loadFileAsString().getIntValue() : 0;
}

/** Sets `stop` after the deadline unless told first that the call returned:
    a call that would never return fails its test instead. */
struct Deadline
{
    explicit Deadline (std::atomic<bool>& stop, int ms = 20000)
        : thread ([this, &stop, ms] { if (! returned.wait (ms)) stop = true; })
    {
    }

    // The signal comes before the join; otherwise leaving the scope would take the full deadline.
    ~Deadline()
    {
        returned.signal();
        thread.join();
    }

    // Declared before the thread because members are initialised in this order and the thread uses
    // the event as soon as it starts.
    juce::WaitableEvent returned;
    std::thread thread;
};
} // namespace

TEST_F (Launcher, RunForOutputAnswersWhenTheProgramEndsThoughAProgramItStartedKeepsTheOutputOpen)
{
    // The program answers and exits; what it started holds the pipe open.
    const auto child = temporary / "child";
    // "$!" is the id of the background sleep, which inherits the script's standard output. The
    // pipe therefore has no end of file for 60 s, and the call has to return on the program's exit
    // instead.
    const auto program = writeScript (temporary / "answers", "sleep 60 &\necho $! > '" + child.getFullPathName() + "'\nprintf '/tmp/picked.wav\\n'");
    std::atomic<bool> stop { false };

    std::optional<launcher::ProgramOutput> answer;
    {
        // The inner scope ends the deadline thread as soon as the call has returned.
        const Deadline deadline (stop);
        answer = launcher::runForOutput ({ program.getFullPathName() }, stop, 1024);
    }

    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->output, "/tmp/picked.wav\n");
    EXPECT_EQ (answer->exitCode, std::optional<int> (0));

    if (const auto leftOver = pidWrittenTo (child); leftOver > 0)
        ::kill (leftOver, SIGKILL);
}

TEST_F (Launcher, RunForOutputToldToStopEndsWhatTheProgramStartedToo)
{
    const auto child = temporary / "child";
    // The final wait keeps the script alive, so both it and its sleep are running when the stop
    // comes.
    const auto program = writeScript (temporary / "parent", "sleep 60 &\necho $! > '" + child.getFullPathName() + "'\nwait");
    std::atomic<bool> stop { false };

    // Stopping waits for the id to be written, so the script's child already exists by then.
    std::thread stopper ([&] { pidWrittenTo (child); stop = true; });
    EXPECT_FALSE (launcher::runForOutput ({ program.getFullPathName() }, stop, 1024).has_value());
    stopper.join();

    const auto started = pidWrittenTo (child);
    ASSERT_GT (started, 0);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    // A killed process does not disappear at once, so its end is polled for, for up to 10 s. A
    // zombie counts as ended, because its new parent may collect it later.
    while (! hasEnded (started) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    EXPECT_TRUE (hasEnded (started)) << "the program's own child still runs";
    ::kill (started, SIGKILL);
}

namespace
{
void reapEveryChild (int)
{
    // A signal handler can run between a failing call and the check of its errno, so the value is
    // put back afterwards.
    const auto saved = errno;

    // Several children ending together may raise only one signal, hence the loop. WNOHANG keeps
    // the handler from blocking while others still run.
    while (::waitpid (-1, nullptr, WNOHANG) > 0)
    {
    }

    errno = saved;
}
} // namespace

// A host may ignore SIGCHLD or reap every child itself: the program's end
// is then collected by someone else. The host's settings are made in a
// child of the test, so the test's own stay as they were.
TEST_F (Launcher, RunForOutputKeepsTheAnswerWhenTheHostCollectsTheProgramsEnd)
{
    const auto program = writeScript (temporary / "answers", "printf '/tmp/picked.wav\\n'");
    // In both cases the exit status may be gone before the launcher asks for it, so only the
    // output is compared and not the exit code.
    const struct { const char* host; void (*handler) (int); } cases[] = { { "ignores SIGCHLD", SIG_IGN }, { "reaps every child", reapEveryChild } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        int report[2] {};
        ASSERT_EQ (::pipe (report), 0);
        const auto host = ::fork();
        ASSERT_GE (host, 0);

        // The forked host reports through the pipe and leaves with _exit, so it neither returns
        // into the test framework nor runs the exit handlers copied from the parent.
        if (host == 0)
        {
            ::close (report[0]);
            struct sigaction action {};
            action.sa_handler = c.handler;
            ::sigaction (SIGCHLD, &action, nullptr);

            const std::atomic<bool> stop { false };
            const auto answer = launcher::runForOutput ({ program.getFullPathName() }, stop, 1024);
            const std::string said = answer.has_value() ? "answer:" + answer->output : "nothing";
            const auto written = ::write (report[1], said.data(), said.size());
            ::_exit (written == (ssize_t) said.size() ? 0 : 1);
        }

        ::close (report[1]);
        std::string said;
        char buffer[256];
        // The parent closed its own write end above, so the read gives 0 once the host has exited.
        // If the host hangs, poll gives up after 20 s and the host is killed below.
        pollfd readable { report[0], POLLIN, 0 };

        while (::poll (&readable, 1, 20000) > 0)
        {
            const auto got = ::read (report[0], buffer, sizeof (buffer));

            if (got <= 0)
                break;

            said.append (buffer, (size_t) got);
        }

        ::close (report[0]);
        ::kill (host, SIGKILL);
        ::waitpid (host, nullptr, 0);
        EXPECT_EQ (said, "answer:/tmp/picked.wav\n");
    }
}

TEST_F (Launcher, FileUrisEscapeEverythingButUnreservedCharacters)
{
    // Slashes stay as separators, and '~' and '.' are unreserved. The other characters are escaped
    // byte by byte in UTF-8, so the accented letter becomes two escapes, C3 and A9.
    EXPECT_EQ (launcher::fileUri (juce::File (juce::String::fromUTF8 ("/tmp/a b,c/\xc3\xa9~x.log"))),
               "file:///tmp/a%20b%2Cc/%C3%A9~x.log");
}

struct Reveal : Launcher
{
    juce::File bin = temporary / "bin";
    juce::File dbusArguments = temporary / "dbus.txt";
    juce::File openArguments = temporary / "open.txt";

    /** Puts stand-ins of dbus-send (answering with the exit code) and
        xdg-open first on PATH, and returns a file to reveal. */
    juce::File makeFileManager (int dbusExitCode)
    {
        bin.createDirectory();
        writeScript (bin.getChildFile ("dbus-send"),
                     "printf '%s\\n' \"$@\" > '" + dbusArguments.getFullPathName() + "'\nexit " + juce::String (dbusExitCode));
        // xdg-open is launched detached and the test waits for this file, so the script renames it
        // into place when complete. The dbus-send script can write directly, because its exit code
        // is waited for.
        writeScript (bin.getChildFile ("xdg-open"),
                     "printf '%s\\n' \"$@\" > '" + openArguments.getFullPathName() + ".part'\n"
                     "mv '" + openArguments.getFullPathName() + ".part' '" + openArguments.getFullPathName() + "'");

        const auto original = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        // The old PATH stays behind the new folder because the scripts still need mv. The variable
        // is held in a member so that the change lasts beyond this function, for the rest of the
        // test.
        path = std::make_unique<testing::ScopedEnvironmentVariable> ("PATH", (bin.getFullPathName() + ":" + original).toRawUTF8());

        const auto file = temporary / "Quillark-x.log";
        file.replaceWithText ("log");
        return file;
    }

    std::unique_ptr<testing::ScopedEnvironmentVariable> path;
};

TEST_F (Reveal, AsksTheFileManagerToSelectTheFile)
{
    const auto file = makeFileManager (0);

    EXPECT_TRUE (launcher::reveal (file));

    // Trimming drops the last line break, which would otherwise leave an empty extra line.
    const auto arguments = juce::StringArray::fromLines (dbusArguments.loadFileAsString().trimEnd());
    EXPECT_TRUE (arguments.contains ("--dest=org.freedesktop.FileManager1"));
    EXPECT_TRUE (arguments.contains ("org.freedesktop.FileManager1.ShowItems"));
    EXPECT_TRUE (arguments.contains ("array:string:" + launcher::fileUri (file)));
    // The folder is opened only as a fallback, so xdg-open must not have run.
    EXPECT_FALSE (openArguments.exists());
}

TEST_F (Reveal, OpensTheFolderWhenNoFileManagerAnswers)
{
    // Exit code 1 from dbus-send means that no file manager took the request, so reveal has to
    // pass the file's parent folder to xdg-open.
    const auto file = makeFileManager (1);

    EXPECT_TRUE (launcher::reveal (file));
    ASSERT_TRUE (waitForFile (openArguments));
    EXPECT_EQ (openArguments.loadFileAsString(), temporary.get().getFullPathName() + "\n");
}

} // namespace quill_ark
