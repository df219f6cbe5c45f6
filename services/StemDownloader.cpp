#include "StemDownloader.h"
#include "KeptDownloads.h"
#include "StemFolders.h"
#include "StemPresign.h"

#include "foundation/AudioFormats.h"
#include "foundation/FileDownload.h"
#include "foundation/FileNames.h"
#include "foundation/FolderEntries.h"
#include "foundation/Log.h"
#include "foundation/NameBudget.h"
#include "foundation/LogRedaction.h"
#include "foundation/UserCacheFolder.h"

#include <iterator>
#include <unordered_set>

namespace quill_ark
{
namespace
{
void logError (const juce::String& line)
{
    if (log::isEnabled (log::error))
        log::write (log::error, "stems", line);
}

StemDownloader::Download failure (const juce::String& error)
{
    return { juce::File(), error };
}

/** An id of a "downloadStems" payload when it is a plain id, else empty
    (the stem then gets the folder or name an absent id gives). */
juce::String plainIdOf (const juce::var& value, const char* what)
{
    const auto id = value.toString();

    if (id.isEmpty() || file_names::isPlainId (id))
        return id;

    if (log::isEnabled (log::warn))
        log::write (log::warn, "stems", juce::String ("ignoring the ") + what + " \"" + log::abbreviate (id, 80)
                                            + "\": not a plain id");

    return {};
}
} // namespace

StemDownloader::StemDownloader()
    : ServiceThread ("Quillark downloads"),
      instanceId (juce::Uuid().toDashedString())
{
    registerAudioFormats (formats);
}

StemDownloader::~StemDownloader()
{
    stopService();

    const juce::ScopedLock sl (lock);
    const auto marker = stems::markerName (instanceId);
    const auto root = rootFolder();

    // A folder another instance still downloads into is left for it: its
    // clips may point at the files there. Only a folder two levels below
    // the root is a request folder; the root and a session folder never are.
    for (const auto& folder : requestFolders)
        if (folder.getParentDirectory().getParentDirectory() == root && file_names::isInside (folder, root)
            && ! stems::isUsedByOthers (folder.getParentDirectory(), marker))
            folder_entries::removeTree (folder);

    for (const auto& folder : sessionFolders)
    {
        folder.getChildFile (marker).deleteFile();

        if (folder.isDirectory() && stems::isSessionFolderName (folder.getFileName())
            && folder_entries::count (folder, true) == 0)
            folder.deleteFile();
    }
}

juce::File StemDownloader::rootFolder()
{
    return cache::baseFolder().getChildFile ("stems");
}

juce::String StemDownloader::namePart (const juce::String& text)
{
    return file_names::cleaned (text);
}

juce::String StemDownloader::extensionOfAddress (const juce::String& address)
{
    // The query is cut off first: a signature in it may hold a "/".
    const auto segment = address.upToFirstOccurrenceOf ("?", false, false)
                             .upToFirstOccurrenceOf ("#", false, false)
                             .fromLastOccurrenceOf ("/", false, false);
    const auto dot = segment.lastIndexOfChar ('.');

    if (dot <= 0)
        return {};

    return juce::File::createLegalFileName (segment.substring (dot));
}

juce::Array<StemDownloader::Stem> StemDownloader::batchFromPayload (const juce::var& payload, const KeptIndexSnapshot& index,
                                                                    const AdoptKeptFile& adoptKept)
{
    juce::Array<Stem> batch;
    const auto sessionUuid = plainIdOf (payload["sessionUuid"], "session id");
    const auto requestUuid = plainIdOf (payload["requestUuid"], "request id");

    if (const auto* stems = payload["stems"].getArray())
    {
        // One snapshot for the whole batch. Adopting a stem only ever
        // forgets that stem's own uri, which is not looked up again.
        // One look-up per stem: a streamed part may name tens of thousands.
        // Only a queued uri is skipped when repeated; a kept one is adopted
        // again, and the page hears of its clip each time it asked.
        std::unordered_set<juce::String> queued;

        for (const auto& element : *stems)
        {
            const auto uri = element["uri"].toString();

            if (uri.isEmpty() || queued.count (uri) > 0)
                continue;

            const auto kept = KeptDownloads::findIn (index, uri);

            if (kept != juce::File() && adoptKept != nullptr && adoptKept (uri, kept))
                continue;

            batch.add ({ uri, plainIdOf (element["id"], "stem id"), sessionUuid, requestUuid });
            queued.insert (uri);
        }
    }

    return batch;
}

void StemDownloader::enqueue (const juce::Array<Stem>& batch)
{
    {
        const juce::ScopedLock sl (lock);
        batches.push_back (batch);
    }

    startForWaitingWork();
}

void StemDownloader::answerWaitingAsFailed()
{
    std::deque<juce::Array<Stem>> waiting;

    {
        const juce::ScopedLock sl (lock);
        waiting.swap (batches);
    }

    if (waiting.empty())
        return;

    // As a download that failed: each stem ends with a message for the user.
    std::deque<Completion> failed;

    for (const auto& batch : waiting)
    {
        for (const auto& stem : batch)
        {
            logError ("download of " + stem.uri + " failed: no thread to download it on");
            failed.push_back ({ stem, failure (didNotCompleteMessage) });
        }
    }

    {
        const juce::ScopedLock sl (lock);
        std::move (failed.begin(), failed.end(), std::back_inserter (completions));
    }

    sendChangeMessage();
}

void StemDownloader::takeCompletions (juce::Array<Completion>& list)
{
    const juce::ScopedLock sl (lock);

    for (auto& completion : completions)
        list.add (std::move (completion));

    completions.clear();
}

void StemDownloader::reset()
{
    stopService();

    const juce::ScopedLock sl (lock);
    batches.clear();
    completions.clear();
}

void StemDownloader::runService()
{
    while (! threadShouldExit())
    {
        juce::Array<Stem> batch;
        bool haveBatch = false;

        {
            const juce::ScopedLock sl (lock);

            if (! batches.empty())
            {
                batch = std::move (batches.front());
                batches.pop_front();
                haveBatch = true;
            }
        }

        if (! haveBatch)
        {
            wait (idleWaitMs);
            continue;
        }

        for (const auto& stem : batch)
        {
            if (threadShouldExit())
                return;

            auto download = fetch (stem);

            // A download cut off by the stop is no result: reset and the
            // destructor drop it anyway.
            if (threadShouldExit())
                return;

            if (download.file.existsAsFile())
            {
                if (log::isEnabled (log::info))
                    log::write (log::info, "stems", "downloaded " + stem.uri + " -> " + download.file.getFileName() + " ("
                                                        + juce::String (download.file.getSize()) + " bytes)");
            }
            else
            {
                logError ("download of " + stem.uri + " failed: " + download.error);
            }

            {
                const juce::ScopedLock sl (lock);
                completions.push_back ({ stem, std::move (download) });
            }

            sendChangeMessage();
        }
    }
}

StemDownloader::Download StemDownloader::fetch (const Stem& stem)
{
    const auto answer = stems::requestPresignedUrl (stem.uri, false, auth->getAccessToken());
    const auto status = answer.response.statusCode;

    // Stopped: the client has logged it, and the stop drops the stem.
    if (answer.response.wasCancelled())
        return failure ("The download was stopped");

    if (status < 200 || status > 299)
    {
        logError (stems::describeRefusal (status, stem.uri));
        return failure (status == 0 ? juce::String ("No answer from the server")
                                    : "The server refused this variation (" + juce::String (status) + ")");
    }

    if (answer.refusedAddress)
        return failure ("The server sent a download link this plug-in does not open");

    if (answer.url.isEmpty())
    {
        logError ("no download url for " + stem.uri + " in " + log::redactedExcerpt (answer.response.text, 300));
        return failure ("The server sent no download link");
    }

    const auto idPart = namePart (stem.id);
    const auto sessionPart = stems::folderNameOf (stem.sessionUuid);
    const auto requestPart = stems::folderNameOf (stem.requestUuid);
    const auto extension = extensionOfAddress (answer.url);

    juce::File root;
    const auto rootResult = cache::openFolder ("stems", root);

    if (rootResult.failed())
        return failure (rootResult.getErrorMessage());

    const auto sessionFolder = root.getChildFile (sessionPart.isNotEmpty() ? sessionPart : instanceId);
    const auto requestFolder = sessionFolder.getChildFile (requestPart.isNotEmpty() ? requestPart : juce::String ("unidentified"));
    // Two ids may clean to one name ("x" and ".x"): each stem keeps a file
    // of its own.
    const auto fileName = claimFileName (requestFolder, idPart.isNotEmpty() ? idPart : juce::Uuid().toDashedString(), stem.uri);
    const auto target = requestFolder.getChildFile (fileName + extension);

    // Only the decoders' own extensions choose a decoder; anything else
    // would be downloaded for nothing.
    if (formats.findFormatForFileExtension (extension) == nullptr)
    {
        logError ("nothing in this build can read " + target.getFullPathName());
        return failure ("Nothing in this build can decode " + (extension.isNotEmpty() ? extension : juce::String ("this file")));
    }

    const auto folderResult = cache::openFolderInside (root, requestFolder);

    if (folderResult.failed() || ! file_names::isInside (target, requestFolder))
        return failure (folderResult.failed() ? folderResult.getErrorMessage() : juce::String ("Could not write to the download folder"));

    useFolders (root, sessionFolder, requestFolder);

    if (! api::download (answer.url, target))
        return failure (didNotCompleteMessage);

    if (extension.equalsIgnoreCase (".wav"))
        return { target, {} };

    return convertToWav (target);
}

juce::String StemDownloader::claimFileName (const juce::File& requestFolder, const juce::String& name, const juce::String& uri)
{
    const juce::ScopedLock sl (lock);

    for (int n = 1;; ++n)
    {
        const auto candidate = name_budget::numbered (name, n, {}, name_budget::mostBytes - extensionBytes);
        const auto [claim, isNew] = claimedNames.emplace (requestFolder.getChildFile (candidate).getFullPathName(), uri);

        if (isNew || claim->second == uri)
            return candidate;
    }
}

juce::File StemDownloader::markerIn (const juce::File& sessionFolder) const
{
    return sessionFolder.getChildFile (stems::markerName (instanceId));
}

void StemDownloader::useFolders (const juce::File& root, const juce::File& sessionFolder, const juce::File& requestFolder)
{
    bool isNewSession = false;
    juce::Array<juce::File> ownSessions;

    {
        const juce::ScopedLock sl (lock);
        isNewSession = ! sessionFolders.contains (sessionFolder);

        if (isNewSession)
            sessionFolders.add (sessionFolder);

        requestFolders.addIfNotAlreadyThere (requestFolder);
        ownSessions = sessionFolders;
    }

    if (! isNewSession)
        return;

    // Tells other instances' clean-ups that this folder is in use, however
    // long this instance lives.
    markerIn (sessionFolder).create();

    stems::removeOldSessionFolders (root, ownSessions, juce::Time::currentTimeMillis() - folderAgeLimitMs);
}

} // namespace quill_ark
