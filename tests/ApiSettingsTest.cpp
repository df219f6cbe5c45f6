#include "foundation/ApiSettings.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;

namespace
{
/** The run's variable set (or unset) for one test; the origins the program
    started with come back after it. */
struct GivenOrigin
{
    explicit GivenOrigin (const char* origin)
    {
        variable.emplace ("QUILLARK_TEST_SERVICE_ORIGIN", origin);
        api::resetOriginsForTesting();
    }

    ~GivenOrigin()
    {
        // The variable goes back first, so that origins worked out after the reset come from the
        // old environment. It is an optional for this reason: a plain member would be restored
        // only after this body had run.
        variable.reset();
        api::resetOriginsForTesting();
    }

    std::optional<ScopedEnvironmentVariable> variable;
};
} // namespace

TEST (ApiSettings, ATestBuildTalksToTheStandInWhoseOriginItIsGiven)
{
    const GivenOrigin given ("http://127.0.0.1:45678");

    EXPECT_EQ (api::getApiOrigin(), "http://127.0.0.1:45678");
    EXPECT_EQ (api::getBaseUrl(), "http://127.0.0.1:45678/prod/api/v1");
    EXPECT_EQ (api::getAssetBaseUrl(), "http://127.0.0.1:45678");
}

TEST (ApiSettings, WithoutAGivenOriginTheBuiltInAddressesHold)
{
    const GivenOrigin none (nullptr);

    EXPECT_EQ (api::getApiOrigin(), juce::String (QUILLARK_API_BASE_URL).trimCharactersAtEnd ("/"));
    EXPECT_EQ (api::getAssetBaseUrl(), juce::String (QUILLARK_ASSET_BASE_URL).trimCharactersAtEnd ("/"));
}

TEST (ApiSettings, OnlyAStandInsOriginIsTakenFromTheEnvironment)
{
    const auto builtIn = juce::String (QUILLARK_API_BASE_URL).trimCharactersAtEnd ("/");
    const auto builtInAssets = juce::String (QUILLARK_ASSET_BASE_URL).trimCharactersAtEnd ("/");

    for (const auto* taken : { "http://127.0.0.1:1", "http://127.0.0.1:65535" })
    {
        const GivenOrigin given (taken);
        EXPECT_EQ (api::getApiOrigin(), taken);
    }

    const char* ignored[] = {
        "https://api.example.org",      "http://api.example.org:8080",       "http://localhost:45678",
        "http://[::1]:45678",           "https://127.0.0.1:45678",           "HTTP://127.0.0.1:45678",
        "http://127.0.0.1",             "http://127.0.0.1:",                 "http://127.0.0.1:0",
        "http://127.0.0.1:65536",       "http://127.0.0.1:456789",           "http://127.0.0.1:+80",
        "http://127.0.0.1:80/prod",     "http://127.0.0.1:80@evil.example",  "http://127.0.0.1.evil.example:80",
        " http://127.0.0.1:45678",      "http://127.0.0.1:45678\nx",          "file:///tmp/socket",
    };

    for (const auto* origin : ignored)
    {
        // Made before GivenOrigin so that no warning is missed. Two getters are called, yet the
        // warning must appear once.
        const quill_ark::testing::LogCapture log (log::warn);
        const GivenOrigin given (origin);

        EXPECT_EQ (api::getApiOrigin(), builtIn) << origin;
        EXPECT_EQ (api::getAssetBaseUrl(), builtInAssets) << origin;
        EXPECT_EQ (log.count ("ignoring QUILLARK_TEST_SERVICE_ORIGIN"), 1) << origin;
    }
}
