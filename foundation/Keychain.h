#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark
{
class KeychainBackend;
}

namespace quill_ark::keychain
{

/** The service name every item of this program carries. */
juce::String getServiceName();

/** Stores the value under the account, replacing the whole item; false
    when it could not be stored (then no item of that account remains). There
    is no plain-text fallback: without a keychain nothing is kept. Worker
    threads; may block up to the backend's time limit. */
bool store (const juce::String& account, const juce::String& value);

/** The stored value, or "" when there is none or it cannot be read. Worker
    threads. */
juce::String retrieve (const juce::String& account);

/** Removes the account's item; true when none remains. Worker threads. */
bool remove (const juce::String& account);

/** Whether the keychain answers; without it no session is kept. Whichever
    thread asks; may block up to the backend's time limit. */
bool isAvailable();

#if QUILLARK_TEST_HOOKS
/** Makes the functions above use this backend (nullptr restores the
    desktop's Secret Service); test builds only. Not owned. */
void setBackendForTesting (KeychainBackend* backend);
#endif

} // namespace quill_ark::keychain
