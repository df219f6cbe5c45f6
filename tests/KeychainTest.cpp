/*
 * Tests the keychain functions against a live Secret Service and, in a child process, without one.
 * The fixture's tests use a random account name that is removed after each test; where it matters
 * how many items exist, they ask libsecret directly and not the code under test. Without a service
 * those tests are skipped, or fail if QUILLARK_REQUIRE_KEYRING is set. The last test starts this
 * same binary again with a changed environment, and a variable in it makes the child take the
 * probing branch.
 */
#include "foundation/Keychain.h"
#include "foundation/SecretServiceKeychain.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare environ. runChild copies its entries.
extern char** environ;

using namespace quill_ark;

namespace
{
bool secretServiceReachable()
{
    // Without a session bus there is nothing to ask, so the libsecret call is not made at all.
    if (! SecretServiceKeychain::hasSessionBus())
        return false;

    GError* error = nullptr;
    auto* service = secret_service_get_sync (SECRET_SERVICE_NONE, nullptr, &error);

    if (error != nullptr)
        g_error_free (error);

    if (service == nullptr)
        return false;

    // The call hands over a reference, which has to be released here.
    g_object_unref (service);
    return true;
}

/** How many items of this program hold the account, read straight from the
    Secret Service. */
int countItems (const juce::String& account)
{
    // The name is ignored because of the flag, so items match by the two attributes alone.
    // Zero-initialising matters: the first attribute without a name ends the list.
    SecretSchema schema {};
    schema.name = "any";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
    schema.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };

    GError* error = nullptr;
    // SECRET_SEARCH_ALL is needed to see duplicates; without it the search returns at most one
    // item. A failed search gives -1, which no expected count equals.
    auto* items = secret_password_search_sync (&schema, SECRET_SEARCH_ALL, nullptr, &error,
                                               "service", keychain::getServiceName().toRawUTF8(),
                                               "account", account.toRawUTF8(), nullptr);
    if (error != nullptr)
    {
        g_error_free (error);
        return -1;
    }

    const auto count = (int) g_list_length (items);
    g_list_free_full (items, g_object_unref);
    return count;
}

class Keychain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Failing or skipping in SetUp keeps the test body from running, but TearDown still runs.
        // Removing an account that was never stored does no harm there.
        if (! secretServiceReachable())
        {
            if (std::getenv ("QUILLARK_REQUIRE_KEYRING") != nullptr)
                FAIL() << "QUILLARK_REQUIRE_KEYRING is set but no Secret Service answers on the session bus";

            GTEST_SKIP() << "no Secret Service on the session bus (run through scripts/test-session)";
        }
    }

    void TearDown() override { keychain::remove (account); }

    // A random name keeps the tests away from real entries and from another run at the same time.
    const juce::String account = "test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
};

/** Runs this test binary again, filtered to one test, with the given
    environment changes; returns its exit code. */
int runChild (const char* filter, const std::vector<std::string>& changes, const std::vector<std::string>& removals)
{
    std::vector<std::string> environment;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // Entries have the form NAME=value, and only the part before the first '=' is compared. A
        // name that is changed or removed is left out of the copy, so the appended changes do not
        // end up as second entries for the same name.
        const auto name = entry.substr (0, entry.find ('='));
        bool replaced = std::find (removals.begin(), removals.end(), name) != removals.end();

        for (auto& change : changes)
            replaced = replaced || change.substr (0, change.find ('=')) == name;

        if (! replaced)
            environment.push_back (entry);
    }

    environment.insert (environment.end(), changes.begin(), changes.end());

    // These vectors hold pointers into the strings above, so those strings must stay unchanged
    // until the child has been spawned. Both lists end with a null pointer, as posix_spawn
    // requires.
    std::vector<char*> envp, argv;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filterArgument = std::string ("--gtest_filter=") + filter;
    argv = { const_cast<char*> (self.c_str()), filterArgument.data(), nullptr };

    pid_t pid = 0;
    if (posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;

    int status = 0;
    waitpid (pid, &status, 0);
    // A child that was killed by a signal has no exit code and counts as -1, like one that could
    // not start.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

int countFiles (const juce::File& folder)
{
    // Visible entries are counted at the top level only, which is enough since a nested file shows
    // through its folder. Hidden ones are searched for at every depth.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
           + (int) folder.findChildFiles (juce::File::findFilesAndDirectories, true, ".*").size();
}
} // namespace

TEST_F (Keychain, AnAccountNeverStoredReadsAsEmpty)
{
    EXPECT_EQ (keychain::retrieve (account), "");
    EXPECT_TRUE (keychain::remove (account));
}

TEST_F (Keychain, TheDesktopsSecretServiceCountsAsAvailable)
{
    EXPECT_TRUE (keychain::isAvailable());
}

TEST_F (Keychain, AValueRoundTripsUnchangedIncludingNonAscii)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: \x9fe would be read as one number. The text includes characters of two, three and
    // four UTF-8 bytes, quotes and a newline.
    const auto value = juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb9 \"quoted\"\n"));

    ASSERT_TRUE (keychain::store (account, value));
    EXPECT_EQ (keychain::retrieve (account), value);
}

TEST_F (Keychain, StoringAgainReplacesTheItem)
{
    ASSERT_TRUE (keychain::store (account, "first"));
    ASSERT_TRUE (keychain::store (account, "second"));

    EXPECT_EQ (keychain::retrieve (account), "second");
    // Reading back the second value would also work with two items stored, so the count shows that
    // the first was replaced.
    EXPECT_EQ (countItems (account), 1);
}

TEST_F (Keychain, AnEmptyValueIsStoredAsAnItem)
{
    ASSERT_TRUE (keychain::store (account, ""));

    // A missing account also reads as empty, so only the count tells a stored empty value from
    // none.
    EXPECT_EQ (countItems (account), 1);
    EXPECT_EQ (keychain::retrieve (account), "");
}

TEST_F (Keychain, RemovingLeavesNoItem)
{
    ASSERT_TRUE (keychain::store (account, "value"));

    EXPECT_TRUE (keychain::remove (account));
    EXPECT_EQ (keychain::retrieve (account), "");
    EXPECT_EQ (countItems (account), 0);
}

// In the child run (QUILLARK_KEYCHAIN_PROBE set) this checks the keychain
// without a Secret Service; in the normal run it starts those child runs
// with a fresh HOME and checks they were quick and wrote nothing.
TEST (KeychainWithoutSecretService, FailsFastAndWritesNoFile)
{
    if (std::getenv ("QUILLARK_KEYCHAIN_PROBE") != nullptr)
    {
        const auto started = juce::Time::getMillisecondCounter();

        EXPECT_FALSE (keychain::isAvailable());
        EXPECT_FALSE (keychain::store ("accessToken", "secret-value"));
        EXPECT_EQ (keychain::retrieve ("accessToken"), "");
        EXPECT_FALSE (keychain::remove ("accessToken"));
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
        return;
    }

    struct Case { const char* name; std::vector<std::string> changes; std::vector<std::string> removals; };
    const Case cases[] = {
        { "bus address to a missing socket", { "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillark-bus" }, {} },
        { "no bus address at all", {}, { "DBUS_SESSION_BUS_ADDRESS" } },
    };

    for (auto& c : cases)
    {
        // Each case gets new, empty folders, so a file found afterwards was written by that child.
        quill_ark::testing::TemporaryFolder home, runtime;
        auto changes = c.changes;
        changes.push_back ("QUILLARK_KEYCHAIN_PROBE=1");
        changes.push_back ("HOME=" + home.get().getFullPathName().toStdString());
        // A session bus can also be found through a socket in the runtime folder, so dropping the
        // address is not enough; an empty folder hides that socket too. The data and config paths
        // lie inside the counted home folder.
        changes.push_back ("XDG_RUNTIME_DIR=" + runtime.get().getFullPathName().toStdString());
        changes.push_back ("XDG_DATA_HOME=" + home.get().getChildFile ("data").getFullPathName().toStdString());
        changes.push_back ("XDG_CONFIG_HOME=" + home.get().getChildFile ("config").getFullPathName().toStdString());

        const auto started = juce::Time::getMillisecondCounter();
        // The filter names this very test, and the probe variable sends the child into the branch
        // at the top instead of starting children again. Its exit code is 0 only if its checks
        // passed.
        const auto exitCode = runChild ("KeychainWithoutSecretService.FailsFastAndWritesNoFile", changes, c.removals);

        EXPECT_EQ (exitCode, 0) << c.name;
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << c.name;
        EXPECT_EQ (countFiles (home.get()), 0) << c.name;
        EXPECT_EQ (countFiles (runtime.get()), 0) << c.name;
    }
}
