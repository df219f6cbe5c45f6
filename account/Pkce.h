#pragma once

#include <juce_core/juce_core.h>

/** The proof key of a device sign-in. Any thread. */
namespace quill_ark::pkce
{

/** A fresh code verifier: 64 characters drawn uniformly from the 66
    unreserved characters, with bytes from the system's secure random
    source. Empty when that source fails (the sign-in must not go on). */
juce::String makeCodeVerifier();

/** The S256 challenge of a verifier: the SHA-256 of its UTF-8 bytes in
    base64url without padding. */
juce::String challengeFor (const juce::String& verifier);

} // namespace quill_ark::pkce
