#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark::digest
{

/** SHA-256 of the file's whole content as 64 lower-case hexadecimal digits,
    read in blocks (memory stays flat in the file's size) and computed with
    the CPU's SHA instructions where it has them. nullopt when the file
    cannot be opened or read to its end, or when the calling thread's work
    is asked to stop (api::shouldStop, looked at between blocks). Blocks the
    calling worker thread. */
std::optional<juce::String> sha256OfFile (const juce::File& file);

/** SHA-256 of bytes in memory, in the same form. Any thread. */
juce::String sha256OfBytes (const void* data, size_t size);

/** What a file that cannot be read is given: the digest of nothing read,
    64 "0" characters. */
juce::String unreadableDigest();

} // namespace quill_ark::digest
