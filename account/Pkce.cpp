/*
 * Turns kernel random bytes into a verifier string and hashes that string into its challenge,
 * giving back an empty verifier when the bytes cannot be read.
 */
#include "Pkce.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sys/random.h>

#include <cerrno>

namespace quill_ark::pkce
{

namespace
{
    constexpr int verifierLength = 64;
    const char unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Leaves out the literal's closing null, so it cannot be drawn as a character.
    constexpr int alphabetSize = (int) sizeof (unreserved) - 1;

    // Bytes at or above the largest multiple of the alphabet's size are
    // thrown away, so every character is equally likely.
    constexpr int acceptedBelow = 256 - 256 % alphabetSize;

    bool fillSecurely (unsigned char* bytes, size_t size)
    {
        size_t filled = 0;

        while (filled < size)
        {
            // May give fewer bytes than asked for, so the loop requests the rest.
            const auto got = ::getrandom (bytes + filled, size - filled, 0);

            if (got < 0)
            {
                // A signal interrupted the call before it gave any bytes: ask again.
                if (errno == EINTR)
                    continue;

                return false;
            }

            filled += (size_t) got;
        }

        return true;
    }
} // namespace

juce::String makeCodeVerifier()
{
    static_assert (alphabetSize == 66);

    juce::String verifier;
    unsigned char bytes[128];

    while (verifier.length() < verifierLength)
    {
        if (! fillSecurely (bytes, sizeof (bytes)))
            return {};

        // 256 % 66 is 58, so bytes 0 to 197 count, three for each character: 197 gives '~', 198 is
        // dropped.
        for (auto byte : bytes)
            if (byte < acceptedBelow && verifier.length() < verifierLength)
                verifier << unreserved[byte % alphabetSize];
    }

    return verifier;
}

juce::String challengeFor (const juce::String& verifier)
{
    const juce::SHA256 digest (verifier.toUTF8());
    const auto raw = digest.getRawData();

    return juce::Base64::toBase64 (raw.getData(), raw.getSize())
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .removeCharacters ("=");
}

} // namespace quill_ark::pkce
