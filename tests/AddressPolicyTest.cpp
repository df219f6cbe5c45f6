/*
 * Checks which addresses the client may talk to and which ones count as the API's own origin. The
 * second test replaces the process-wide origins and puts them back at its end.
 */
#include "foundation/AddressPolicy.h"
#include "foundation/ApiSettings.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (AddressPolicy, OnlyHttpsOrHttpToThisComputerIsAllowed)
{
    struct Case { const char* address; bool allowed; };
    // Plain http passes only for a loopback host, and the whole host must match:
    // "127.0.0.1.example.org" merely begins like one. The scheme may be in any case, and a host
    // must follow straight after the two slashes.
    const Case cases[] = {
        { "https://api.example.org/prod/api/v1", true },
        { "HTTPS://API.EXAMPLE.ORG/x", true },
        { "http://127.0.0.1:47800/x", true },
        { "http://localhost:8080/", true },
        { "http://[::1]:9/x", true },
        { "http://example.org/x", false },
        { "http://127.0.0.1.example.org/x", false },
        { "file:///etc/passwd", false },
        { "FILE:///etc/passwd", false },
        { "ftp://example.org/x", false },
        { "gopher://127.0.0.1/", false },
        { "data:text/plain,hello", false },
        { "javascript:alert(1)", false },
        { "ws://127.0.0.1/", false },
        { "/relative/path", false },
        { "", false },
        { "https:// spaced.example/", false },
        // No host written: the transfer's parser would take the path as one.
        { "https:///nohost", false },
        { "https:/nohost", false },
        { "https:nohost", false },
        { "http:///127.0.0.1/", false },
        { "https:////x", false },
        { "https://?q=1", false },
        { "https://#frag", false },
        { "https:\\\\example.org/x", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (api::isAllowedAddress (c.address), c.allowed) << c.address;
}

TEST (AddressPolicy, OnlyTheApiOriginItselfCountsAsTheApi)
{
    api::setOriginsForTesting ("https://api.example.org", "https://assets.example.org");

    EXPECT_TRUE (api::isApiOrigin ("https://api.example.org/prod/api/v1/users"));
    // 443 is the default port for https, so writing it out leaves the origin the same; 8443 makes
    // another one.
    EXPECT_TRUE (api::isApiOrigin ("https://API.example.org:443/x"));
    EXPECT_FALSE (api::isApiOrigin ("https://api.example.org:8443/x"));
    EXPECT_FALSE (api::isApiOrigin ("http://api.example.org/x"));
    EXPECT_FALSE (api::isApiOrigin ("https://api.example.org.evil.example/x"));
    // What precedes the at sign is user information; the host here is evil.example.
    EXPECT_FALSE (api::isApiOrigin ("https://api.example.org@evil.example/x"));
    EXPECT_FALSE (api::isApiOrigin ("https://assets.example.org/x"));
    EXPECT_FALSE (api::isApiOrigin ("https:///api.example.org/x"));
    EXPECT_EQ (api::originOf ("https:///api.example.org/x"), "");
    EXPECT_FALSE (api::isBrowserAddress ("https:///api.example.org/x"));

    // Reached even after a failed check, because EXPECT does not leave the test.
    api::resetOriginsForTesting();
}
