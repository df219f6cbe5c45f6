/*
 * Turns page events into jobs for the library service and sends the service's answers back to the
 * page. The constructor wires the answer callbacks, registerHandlers wires the requests, and the
 * two meet only through the service's queue. A page answer takes a second path after it is
 * emitted: the uris it names are looked up in the kept-downloads index, and files found there are
 * offered to the adopter.
 */
#include "LibraryEvents.h"

#include "foundation/Log.h"
#include "services/LibraryItems.h"

#include <limits>

namespace quill_ark
{

namespace
{
constexpr int defaultPageSize = 20;
constexpr int largestPageSize = 100;

/** A payload value as text; missing, objects and arrays read as empty. */
juce::String textOf (const juce::var& payload, const char* key)
{
    const auto value = payload.getProperty (juce::Identifier (key), {});
    return value.isObject() || value.isArray() ? juce::String() : value.toString();
}

} // namespace

LibraryEvents::LibraryEvents (PageView& pageView)
    : LibraryEvents (pageView, Options {})
{
}

LibraryEvents::LibraryEvents (PageView& pageView, Options opts)
    : view (pageView), options (std::move (opts))
{
    // Empty options are filled in here, so later code calls both functions without a test; calling
    // an empty std::function would throw. The adopter gets no default and is tested in
    // pageAnswered.
    if (! options.whenKeptIndexCurrent)
        options.whenKeptIndexCurrent = [] (KeptDownloads::Reader reader) { KeptDownloads::whenCurrent (std::move (reader)); };

    if (! options.findKept)
        options.findKept = [] (const KeptIndexSnapshot& index, const juce::String& uri) { return KeptDownloads::findIn (index, uri); };

    // The answers may arrive after the editor has gone: they then do nothing.
    const juce::WeakReference<LibraryEvents> weak (this);

    service.onAnswer = [weak] (const juce::var& answer)
    {
        if (auto* self = weak.get())
            self->pageAnswered (answer);
    };

    service.onLike = [weak] (const juce::var& answer)
    {
        if (auto* self = weak.get())
            self->view.emit ("liked", answer);
    };
}

LibraryService::Job LibraryEvents::pageJobOf (const juce::var& payload)
{
    LibraryService::Job job;
    job.requestId = textOf (payload, "requestId");
    job.tab = textOf (payload, "tab");
    job.keyword = textOf (payload, "query");
    job.page = library::clampedInteger (payload["page"], 1, 1, std::numeric_limits<int>::max());
    // A pageSize of 500 becomes 100 and one of 0 becomes 1.
    job.limit = library::clampedInteger (payload["pageSize"], defaultPageSize, 1, largestPageSize);
    return job;
}

void LibraryEvents::registerHandlers()
{
    view.addListener ("libraryPage", [this] (const juce::var& payload) { service.enqueue (pageJobOf (payload)); });

    view.addListener ("setLiked", [this] (const juce::var& payload)
    {
        const auto uuid = textOf (payload, "uuid");

        // Nothing is queued without a uuid, so such a request gets no "liked" answer.
        if (uuid.isEmpty())
        {
            if (log::isEnabled (log::warn))
                log::write (log::warn, "library", "like ignored: no uuid");

            return;
        }

        LibraryService::Job job;
        // Kind 1 sets a like apart from the jobs of pageJobOf, which leave kind at its default.
        job.kind = 1;
        job.itemUuid = uuid;
        job.liked = (bool) payload.getProperty ("liked", false);
        service.enqueue (std::move (job));
    });
}

void LibraryEvents::pageAnswered (const juce::var& answer)
{
    // The page hears the answer before the clips adopted from it.
    view.emit ("library", answer);

    if (options.adopter == nullptr)
        return;

    // The answer is captured by value because the reader may run after this call has returned,
    // when the reference would no longer be valid.
    options.whenKeptIndexCurrent ([weak = juce::WeakReference<LibraryEvents> (this), answer] (const KeptIndexSnapshot& index)
    {
        if (auto* self = weak.get())
            self->adoptKeptStems (answer, index);
    });
}

void LibraryEvents::adoptKeptStems (const juce::var& answer, const KeptIndexSnapshot& keptIndex)
{
    const auto uris = library::collectUris (answer);
    auto adopted = 0;

    for (const auto& uri : uris)
    {
        const auto file = options.findKept (keptIndex, uri);

        // The tests run in this order so the adopter is asked only about a file that was found and
        // is still on disk. The count covers the clips it accepted, not the files found.
        if (file.getFullPathName().isNotEmpty() && file.existsAsFile() && options.adopter->adoptKeptClip (uri, file))
            ++adopted;
    }

    if (log::isEnabled (log::info))
        log::write (log::info, "kept", "library page names " + juce::String (uris.size()) + " stem(s), " + juce::String (adopted) + " already on disk");
}

} // namespace quill_ark
