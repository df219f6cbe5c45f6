#pragma once

#include "KeychainBackend.h"

namespace quill_ark
{

/** The desktop's Secret Service (gnome-keyring, KWallet...) through
    libsecret, items carrying "service" and "account" attributes. Without a
    session bus it fails at once, without starting one; a call that takes
    longer than the time limit (a keyring waiting on an unlock prompt) or
    whose juce::Thread is asked to exit is cancelled and fails. */
class SecretServiceKeychain final : public KeychainBackend
{
public:
    explicit SecretServiceKeychain (int timeLimitMs = 30000);

    bool store (const juce::String& service, const juce::String& account, const juce::String& value) override;
    std::optional<juce::String> retrieve (const juce::String& service, const juce::String& account) override;
    bool remove (const juce::String& service, const juce::String& account) override;
    bool isAvailable() override;

    /** Whether a session bus can be reached without starting one (its
        address is set, or the per-user bus socket exists). Any thread. */
    static bool hasSessionBus();

private:
    const int timeLimitMs;
};

} // namespace quill_ark
