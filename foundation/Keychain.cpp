/*
 * Forwards storing, reading, removing and availability checks to one backend, chosen anew on each
 * call: the replacement if one is set, else the Secret Service. Items share one service name, so
 * callers tell them apart by account alone. A failed store() or isAvailable() leaves one warning
 * per process at most, while retrieve() and remove() add none here.
 */
#include "Keychain.h"
#include "Log.h"
#include "SecretServiceKeychain.h"

#include <atomic>

namespace quill_ark::keychain
{
namespace
{
std::atomic<KeychainBackend*> replacement { nullptr };

KeychainBackend& backend()
{
    if (auto* b = replacement.load())
        return *b;

    // Built on first use, so a process that always has a replacement set never constructs it.
    static SecretServiceKeychain secretService;
    return secretService;
}

void noteMissingKeychainOnce()
{
    static std::atomic<bool> noted { false };

    // exchange() lets one of several racing threads through. The flag is set even while warnings
    // are disabled, so enabling them later does not bring the line back.
    if (! noted.exchange (true) && log::isEnabled (log::warn))
        log::write (log::warn, "keychain", "the desktop keychain (Secret Service) is not available; the session is not kept");
}
} // namespace

juce::String getServiceName()
{
    return "com.quillark.plugin";
}

bool store (const juce::String& account, const juce::String& value)
{
    const auto stored = backend().store (getServiceName(), account, value);

    if (! stored)
        noteMissingKeychainOnce();

    return stored;
}

juce::String retrieve (const juce::String& account)
{
    return backend().retrieve (getServiceName(), account).value_or (juce::String());
}

bool remove (const juce::String& account)
{
    return backend().remove (getServiceName(), account);
}

bool isAvailable()
{
    const auto available = backend().isAvailable();

    if (! available)
        noteMissingKeychainOnce();

    return available;
}

#if QUILLARK_TEST_HOOKS
void setBackendForTesting (KeychainBackend* b)
{
    replacement = b;
}
#endif

} // namespace quill_ark::keychain
