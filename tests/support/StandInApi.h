#pragma once

#include "support/StandInServer.h"
#include "foundation/ApiSettings.h"
#include "foundation/RejectionLatch.h"

#include <gtest/gtest.h>

namespace quill_ark::testing
{

/** A test fixture whose API origin and asset host are a fresh stand-in
    server; the built-in addresses and the refusal latch are restored after
    each test. */
class StandInApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        api::setOriginsForTesting (server.origin(), server.origin());
        api::resetRejectionForTesting();
    }

    void TearDown() override
    {
        server.releaseHangs();
        api::resetOriginsForTesting();
        api::resetRejectionForTesting();
    }

    juce::String url (const std::string& path) const { return server.url (path); }

    StandInServer server;
};

} // namespace quill_ark::testing
