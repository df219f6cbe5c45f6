/*
 * Checks the header block sent with requests: its rows, their order, the removal of line breaks
 * and when the identity is logged. The host name is global state that adds a row to the identity,
 * so tests that set it also clear it.
 */
#include "foundation/ApiClient.h"
#include "foundation/ApiSettings.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
// Rows are joined by CRLF with none after the last, so each expected block adds its own.
const juce::String identityBlock = "x-application-id: Quillark\r\n"
                                   "x-client-version: " QUILLARK_CLIENT_VERSION "\r\n"
                                   "x-client-os: linux";

// Clears the host name on every way out of a test, a failed ASSERT included; a name left over
// would break the three-row blocks expected elsewhere.
struct HostNameReset
{
    ~HostNameReset() { api::setHostName ({}); }
};
} // namespace

TEST (ApiHeaders, AnAnonymousBlockIsTheIdentityThenAcceptInThisOrder)
{
    EXPECT_EQ (api::makeHeaders ({}, {}, false), identityBlock + "\r\nAccept: application/json");
}

TEST (ApiHeaders, AFullBlockAddsContentTypeTokensAndExtraLinesInThisOrder)
{
    EXPECT_EQ (api::makeHeaders ("acc", "ref", true, { "Accept-Language: de" }),
               identityBlock + "\r\nAccept: application/json"
                               "\r\nContent-Type: application/json"
                               "\r\nAuthorization: Bearer acc"
                               "\r\nRefresh: ref"
                               "\r\nAccept-Language: de");
}

TEST (ApiHeaders, LineBreaksCannotAddAHeaderLine)
{
    // Only the break characters are removed and the rest is joined up: "a", CRLF, "X-Evil: 1"
    // becomes the token "aX-Evil: 1", still on the Authorization line.
    const auto block = api::makeHeaders ("a\r\nX-Evil: 1", "r\nX-Evil: 2", false, { "X-Extra: 3\r\nX-Evil: 4" });
    const auto lines = juce::StringArray::fromLines (block);

    EXPECT_TRUE (lines.contains ("Authorization: Bearer aX-Evil: 1"));
    EXPECT_TRUE (lines.contains ("Refresh: rX-Evil: 2"));
    EXPECT_TRUE (lines.contains ("X-Extra: 3X-Evil: 4"));
    for (auto& line : lines)
        EXPECT_FALSE (line.startsWith ("X-Evil"));
}

TEST (ApiHeaders, AHostNameAddsAFourthIdentityRowWithoutBlanksOrLineBreaks)
{
    HostNameReset reset;
    // Blanks at the ends and the line break go, the inner blank stays.
    api::setHostName ("  Ardour 8 \n");

    const auto fields = api::identityFields();
    ASSERT_EQ (fields.size(), 4u);
    EXPECT_EQ (fields[3].header, "x-client-host-name");
    EXPECT_EQ (fields[3].key, "clientHostName");
    EXPECT_EQ (fields[3].value, "Ardour 8");
    EXPECT_EQ (fields[2].key, "clientOs");
    EXPECT_EQ (fields[2].value, "linux");
    EXPECT_TRUE (api::makeHeaders ({}, {}, false).startsWith (identityBlock + "\r\nx-client-host-name: Ardour 8\r\n"));
}

TEST (ApiHeaders, TheIdentityIsLoggedOnlyWhenItChanges)
{
    HostNameReset reset;
    quill_ark::testing::LogCapture captured;

    api::setHostName ("Host A");
    api::makeHeaders ({}, {}, false);
    api::makeHeaders ({}, {}, false);
    // Setting the same name again changes nothing, so neither message is logged a second time.
    api::setHostName ("Host A");

    EXPECT_EQ (captured.count ("identifying as "), 1);
    EXPECT_EQ (captured.count ("requests will name the host as \"Host A\""), 1);

    api::setHostName ({});
    api::makeHeaders ({}, {}, false);
    EXPECT_EQ (captured.count ("identifying as "), 2);
    EXPECT_TRUE (captured.contains ("requests will name the host as nothing"));
}

TEST (ApiHeaders, AbsoluteAddressesAreKeptAndPathsJoinTheBaseUrl)
{
    // The scheme is recognised in any case.
    EXPECT_EQ (api::resolve ("HTTPS://elsewhere.example/x"), "HTTPS://elsewhere.example/x");
    EXPECT_EQ (api::resolve ("/users/user"), api::getApiOrigin() + "/prod/api/v1/users/user");
}
