#include "KeptDownloads.h"

#include "KeptIndexStore.h"
#include "KeptIndexWorker.h"

#include "foundation/Log.h"
#include "foundation/OutsidePaths.h"
#include "foundation/UserFolders.h"

namespace quill_ark
{
namespace
{
/** The store of the index file named now: the process's own while a Holder
    lives (or a job of the worker's still holds it), else one for this call
    alone, whose changes are folded before the call returns (ask). */
std::shared_ptr<KeptIndexStore> store()
{
    return KeptIndexStore::shared (KeptDownloads::indexFile());
}

/** The file a path text names when it is an existing file; the user may
    have written anything there. */
juce::File existingFileAt (const juce::String& path)
{
    const auto file = outside_paths::toFile (path);
    return file.has_value() && file->existsAsFile() ? *file : juce::File();
}

/** The change folded by the worker while a Holder keeps the index in
    memory; else before the call returns. */
void ask (const KeptIndex::Change& change)
{
    const auto s = store();
    s->change (change, s->isHeld() ? KeptIndexStore::Fold::inBackground : KeptIndexStore::Fold::now);
}
} // namespace

KeptDownloads::Holder::Holder()
    : store (quill_ark::store())
{
    store->hold();
    store->readAhead();
}

KeptDownloads::Holder::~Holder()
{
    store->release();

    // The last holder lets the worker free the index in memory (a heavy
    // user's takes longer than the host may wait), never the host's thread.
    kept_index_worker::post ([held = std::move (store)] {});
}

juce::File KeptDownloads::indexFile()
{
    return user_folders::applicationData()
        .getChildFile ("Quillark")
        .getChildFile ("kept-downloads.json");
}

KeptIndex KeptDownloads::load()
{
    return store()->current().toIndex();
}

KeptIndexSnapshot KeptDownloads::known()
{
    return store()->known();
}

void KeptDownloads::whenCurrent (Reader reader)
{
    store()->whenCurrent (std::move (reader));
}

juce::File KeptDownloads::findIn (const KeptIndexSnapshot& index, const juce::String& uri)
{
    return uri.isEmpty() ? juce::File() : existingFileAt (index.pathOf (uri));
}

juce::File KeptDownloads::findIn (const KeptIndex& index, const juce::String& uri)
{
    return uri.isEmpty() ? juce::File() : existingFileAt (index.pathOf (uri));
}

void KeptDownloads::forget (const juce::String& uri)
{
    if (uri.isNotEmpty())
        ask ({ uri, {} });
}

void KeptDownloads::remember (const juce::String& uri, const juce::File& keptFile)
{
    if (uri.isEmpty() || ! keptFile.existsAsFile())
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "kept", "remembering " + uri + " -> " + keptFile.getFullPathName());

    ask ({ uri, keptFile.getFullPathName() });
}

void KeptDownloads::flush()
{
    store()->flush();
}

} // namespace quill_ark
