/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, for a file read in blocks or for bytes
 * already in memory. Both entry points take a context from startSha256, feed it and let finish
 * turn it into text; the context frees itself on each early return. Failure travels differently:
 * the file path gives nullopt, the memory path gives the text of unreadableDigest.
 */
#include "FileDigest.h"

#include "foundation/CancelToken.h"

#include <openssl/evp.h>

#include <memory>

namespace quill_ark::digest
{
namespace
{
    // OpenSSL allocates the context, so it must go back through OpenSSL's own free function rather
    // than delete.
    struct ContextDeleter
    {
        void operator() (EVP_MD_CTX* context) const { EVP_MD_CTX_free (context); }
    };

    using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

    // A failed allocation and a failed initialisation both come back as null, so callers need one
    // check.
    Context startSha256()
    {
        Context context (EVP_MD_CTX_new());

        if (context != nullptr && EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            context.reset();

        return context;
    }

    // Ends the context: it takes no more data afterwards. The 32 bytes become 64 digits; group
    // size 0 keeps toHexString from putting spaces between them.
    std::optional<juce::String> finish (EVP_MD_CTX* context)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        if (EVP_DigestFinal_ex (context, digest, &length) != 1 || length != 32)
            return std::nullopt;

        return juce::String::toHexString (digest, (int) length, 0);
    }
} // namespace

std::optional<juce::String> sha256OfFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || file.isDirectory())
        return std::nullopt;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    auto context = startSha256();

    if (context == nullptr)
        return std::nullopt;

    // Large enough that the read calls cost nothing beside the hashing,
    // small enough to stay in the cache.
    constexpr int blockSize = 1 << 20;
    // On the heap because a mebibyte could overrun a worker thread's stack.
    juce::HeapBlock<char> block ((size_t) blockSize);

    for (;;)
    {
        // A file can take a minute to read; signing out must not wait for it.
        if (api::shouldStop())
            return std::nullopt;

        const auto read = in.read (block.get(), blockSize);

        // Checked before the end-of-file test: a read error that delivers 0 bytes would otherwise
        // pass as the end and yield the digest of a truncated file.
        if (read < 0 || in.getStatus().failed())
            return std::nullopt;

        // A file of 2.5 MiB gives two full blocks, one half block and then 0. An empty file stops
        // here at once and still gets a genuine digest.
        if (read == 0)
            break;

        if (EVP_DigestUpdate (context.get(), block.get(), (size_t) read) != 1)
            return std::nullopt;
    }

    return finish (context.get());
}

juce::String sha256OfBytes (const void* data, size_t size)
{
    auto context = startSha256();

    if (context == nullptr || EVP_DigestUpdate (context.get(), data, size) != 1)
        return unreadableDigest();

    return finish (context.get()).value_or (unreadableDigest());
}

juce::String unreadableDigest()
{
    return juce::String::repeatedString ("0", 64);
}

} // namespace quill_ark::digest
