#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark
{

/** A store of secrets addressed by service and account. Implementations
    must never fall back to plain text, must fail fast when the store is
    absent, and must not block longer than their own time limit. */
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    /** Stores the value, replacing any item of that service and account;
        false when it could not be stored. Worker threads. */
    virtual bool store (const juce::String& service, const juce::String& account, const juce::String& value) = 0;

    /** The stored value; nothing when there is no item or it could not be
        read. Worker threads. */
    virtual std::optional<juce::String> retrieve (const juce::String& service, const juce::String& account) = 0;

    /** Removes the item; true when no item remains (also when there was
        none). Worker threads. */
    virtual bool remove (const juce::String& service, const juce::String& account) = 0;

    /** Whether the store answers at all (finding no item is an answer).
        Whichever thread asks; may block up to the time limit. */
    virtual bool isAvailable() = 0;
};

} // namespace quill_ark
