#include <plugin/HelperConnection.h>

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
    /** A stand-in helper: a shell script given the connection's socket as
        descriptor 3, like the real one. */
    struct FakeHelper
    {
        explicit FakeHelper (const juce::String& script)
        {
            file.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n");
            file.setExecutePermission (true);
        }

        ~FakeHelper() { file.deleteFile(); }

        juce::File file = juce::File::createTempFile (".sh");
    };

    std::string emitOf (std::size_t payloadBytes)
    {
        return std::string (payloadBytes, 'x');
    }
}

TEST (HelperConnection, AHelperThatStopsReadingFailsOnceTooMuchWaitsForIt)
{
    FakeHelper helper ("exec sleep 30");
    const std::size_t cap = 4 << 20;

    juce::String error;
    auto connection = HelperConnection::start (helper.file, error, cap);
    ASSERT_NE (connection, nullptr) << error;

    juce::StringArray failures;
    connection->onFailure = [&] (const juce::String& reason)
    {
        failures.add (reason);
        connection.reset();
    };

    // The socket takes some of it; the rest waits until the cap is reached.
    for (int i = 0; i < 64 && connection != nullptr; ++i)
        connection->send (wire::MessageType::emit, { "big", emitOf (512 << 10) });

    EXPECT_EQ (connection, nullptr);
    EXPECT_EQ (failures, juce::StringArray { "The page viewer is not responding." });
}

TEST (HelperConnection, FramesWithinTheCapWaitWithoutFailing)
{
    FakeHelper helper ("exec sleep 30");

    juce::String error;
    auto connection = HelperConnection::start (helper.file, error, 4 << 20);
    ASSERT_NE (connection, nullptr) << error;

    juce::StringArray failures;
    connection->onFailure = [&] (const juce::String& reason) { failures.add (reason); };

    for (int i = 0; i < 6; ++i)
        connection->send (wire::MessageType::emit, { "big", emitOf (512 << 10) });

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");
}

TEST (HelperConnection, WhatTheSocketCouldNotTakeReachesTheHelperLater)
{
    // Far more than a socket buffer; the helper reads it all, then reports.
    const std::string payload (4 << 20, 'w');
    const auto frameBytes = wire::encode ({ wire::MessageType::emit, { "big", payload } }, wire::maxBodyToHelper).value();
    const auto received = juce::File::createTempFile (".bin");

    FakeHelper helper ("head -c " + juce::String ((juce::int64) frameBytes.size()) + " <&3 > '"
                       + received.getFullPathName() + "'\nexec sleep 30");

    juce::String error;
    auto connection = HelperConnection::start (helper.file, error);
    ASSERT_NE (connection, nullptr) << error;

    juce::StringArray failures;
    connection->onFailure = [&] (const juce::String& reason) { failures.add (reason); };
    connection->send (wire::MessageType::emit, { "big", payload });

    EXPECT_TRUE (quill_ark::testing::pumpUntil ([&] { return received.getSize() == (juce::int64) frameBytes.size(); }, 10000))
        << received.getSize();

    juce::MemoryBlock content;
    received.loadFileAsData (content);
    EXPECT_TRUE (content.matches (frameBytes.data(), frameBytes.size()));
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");
    received.deleteFile();
}
