#include "foundation/ApiSettings.h"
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
