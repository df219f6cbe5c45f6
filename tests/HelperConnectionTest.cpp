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

namespace
{
/** A helper that reads the given number of bytes into a file, after a
    pause of `delay` (so what is sent first fills the socket), and then
    sits; `send` sends frames to it, and check compares what it read. */
struct ReadingHelper
{
    ReadingHelper (std::size_t bytes, const char* delay)
        : helper (juce::String ("sleep ") + delay + "; head -c " + juce::String ((juce::int64) bytes) + " <&3 > '"
                  + received.getFullPathName() + "'\nexec sleep 30"),
          expectedSize (bytes)
    {
    }

    ~ReadingHelper() { received.deleteFile(); }

    void start()
    {
        juce::String error;
        connection = HelperConnection::start (helper.file, error);
        ASSERT_NE (connection, nullptr) << error;
        connection->onFailure = [this] (const juce::String& reason) { failures.add (reason); };
    }

    void expectToRead (const std::string& expected)
    {
        EXPECT_TRUE (quill_ark::testing::pumpUntil ([&] { return received.getSize() == (juce::int64) expectedSize; }, 20000))
            << received.getSize();

        juce::MemoryBlock content;
        received.loadFileAsData (content);
        EXPECT_TRUE (content.matches (expected.data(), expected.size()));
        EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");
    }

    juce::File received = juce::File::createTempFile (".bin");
    FakeHelper helper;
    std::size_t expectedSize;
    std::unique_ptr<HelperConnection> connection;
    juce::StringArray failures;
};
} // namespace

TEST (HelperConnection, WhatTheSocketCouldNotTakeReachesTheHelperLater)
{
    // Far more than a socket buffer; the helper reads it all, then reports.
    const std::string payload (4 << 20, 'w');
    const auto frameBytes = wire::encode ({ wire::MessageType::emit, { "big", payload } }, wire::maxBodyToHelper).value();

    ReadingHelper reading (frameBytes.size(), "0");
    reading.start();
    reading.connection->send (wire::MessageType::emit, { "big", payload });
    reading.expectToRead (frameBytes);
}

TEST (HelperConnection, ABodyHandedOverWholeGoesOutInItsPlaceBetweenOtherFrames)
{
    // Several socket buffers of body between two small frames, all of it
    // after the socket is full: the helper must read the three frames as
    // if each had been copied.
    auto bytes = std::make_shared<std::vector<std::byte>> (std::size_t { 3 } << 20);
    for (std::size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<std::byte> (i * 7 + 3);
    const std::string_view bodyText (reinterpret_cast<const char*> (bytes->data()), bytes->size());

    const auto first = wire::encode ({ wire::MessageType::emit, { "before", std::string (1 << 20, 'b') } }, wire::maxBodyToHelper).value();
    const auto answer = wire::encode ({ wire::MessageType::resourceResponse, { "7", "200", "audio/wav", std::string (bodyText) } },
                                      wire::maxBodyToHelper).value();
    const auto last = wire::encode ({ wire::MessageType::emit, { "after", "{}" } }, wire::maxBodyToHelper).value();
    const auto expected = first + answer + last;

    ReadingHelper reading (expected.size(), "0.2");
    reading.start();
    reading.connection->send (wire::MessageType::emit, { "before", std::string (1 << 20, 'b') });
    reading.connection->sendWithBody (wire::MessageType::resourceResponse, { "7", "200", "audio/wav" }, bytes);
    reading.connection->send (wire::MessageType::emit, { "after", "{}" });
    bytes.reset(); // the queue keeps what it still has to send
    reading.expectToRead (expected);
}
