/*
 * Keeps values in a map from account to value and holds one mutex through every access to it, so
 * calls from several threads take turns. The first argument of each call is ignored, so one
 * account name given with two different first arguments is a single entry.
 */
#pragma once

#include "foundation/KeychainBackend.h"

#include <map>
#include <mutex>
#include <optional>

namespace quill_ark::testing
{

/** A keychain in memory, for tests that are not about the keychain itself. */
class MemoryKeychain final : public KeychainBackend
{
public:
    bool store (const juce::String&, const juce::String& account, const juce::String& value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        items[account] = value;
        return true;
    }

    std::optional<juce::String> retrieve (const juce::String&, const juce::String& account) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = items.find (account);
        return found == items.end() ? std::nullopt : std::optional<juce::String> (found->second);
    }

    bool remove (const juce::String&, const juce::String& account) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // An absent account is no error: nothing is erased and the answer is still true.
        items.erase (account);
        return true;
    }

    bool isAvailable() override { return true; }

    // The map is copied under the lock, so later calls leave the result unchanged.
    std::map<juce::String, juce::String> snapshot() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return items;
    }

private:
    mutable std::mutex mutex;
    std::map<juce::String, juce::String> items;
};

} // namespace quill_ark::testing
