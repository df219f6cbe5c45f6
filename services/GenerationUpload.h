#pragma once

#include "foundation/CancelToken.h"
#include "foundation/FileStamp.h"
#include "foundation/FileUpload.h"

#include <functional>
#include <map>

namespace quill_ark::generation
{

/** A digest remembered with the stamp of the file it was taken of. */
struct HashedFile
{
    FileStamp stamp;
    juce::String sha256;
};

/** What the storage gave a file that was then stored. */
struct UploadedFile
{
    juce::String uploadId, key, uri;
};

/** Digests by full path. */
using DigestCache = std::map<juce::String, HashedFile>;

/** Content already uploaded, by digest. */
using UploadCache = std::map<juce::String, UploadedFile>;

/** The largest file one upload takes. */
constexpr juce::int64 maxUploadBytes = 524288000;

/** The sentence for the user about the first file larger than
    maxUploadBytes, logged at error level; empty when every file fits. Looks
    only at the files' sizes. The generation worker. */
juce::String refuseOversizedFiles (const juce::Array<juce::File>& files);

/** One digest per file, in order, reusing the cache's while the file's
    stamp is unchanged (so a file rewritten in place with its size and
    modification time put back is read again); a file that cannot be read
    gets 64 "0" characters. Updates the cache. When the calling thread's work is asked
    to stop (api::shouldStop) it returns at once with fewer digests than
    files, caching nothing for the file it was reading. The generation
    worker. */
juce::StringArray hashFiles (const juce::Array<juce::File>& files, DigestCache& cache);

/** What one upload call needs besides its files. */
struct UploadJob
{
    juce::String sessionUuid;
    juce::String accessToken;
    /** Names what is uploaded in the progress texts ("audio", ...). */
    juce::String label;
    /** Publishes a progress text; called by both upload workers. */
    std::function<void (const juce::String&)> reportProgress;
    /** Whether the owner asked the work to stop; called by both workers. */
    std::function<bool()> stopRequested;
    /** The token the owner cancels to end transfers at once; the second
        worker installs it as its own. May be null. */
    api::CancelToken* cancelToken = nullptr;
    /** The digests the files were hashed with; a file to upload whose
        stamp differs from its entry here has changed since and is not
        sent. May be null. */
    const DigestCache* hashedAs = nullptr;
    api::UploadLimits limits;
};

/** Puts every file not uploaded before (by digest) into storage through
    pre-signed slots, two transfers at a time, each streamed from disk, and
    appends one record {"uploadId", "key", "uri", "fileName"} per input file
    to `uploaded`. On failure returns false, appends nothing, caches nothing
    and sets `error` to a sentence for the user (left unchanged when the
    owner stopped the work). Joins its second worker before it returns.
    The generation worker. */
bool uploadFiles (const juce::Array<juce::File>& files,
                  const juce::StringArray& hashes,
                  const UploadJob& job,
                  UploadCache& cache,
                  juce::Array<juce::var>& uploaded,
                  juce::String& error);

} // namespace quill_ark::generation
