#pragma once

#include "page/PageView.h"

#include "services/KeptDownloads.h"
#include "services/LibraryService.h"

namespace quill_ark
{

/** Takes a kept stem into the workspace as the generated clip of its uri.
    The workspace implements it. Message thread. */
class KeptClipAdopter
{
public:
    virtual ~KeptClipAdopter() = default;

    /** True when the clip is usable; false when the file proved unreadable
        (the workspace then drops the clip and forgets the uri). */
    virtual bool adoptKeptClip (const juce::String& uri, const juce::File& file) = 0;
};

/** The library screen's events: "libraryPage" and "setLiked" from the page,
    "library" and "liked" back. The editor owns one, which owns the editor's
    LibraryService; it registers the handlers with the page view. Every
    member runs on the message thread.

    After each "library" answer the stems it names that are already kept on
    disk are handed to the adopter, so the page finds them downloaded (on a
    later turn of the message loop when the kept-downloads index changed and
    is read again first). */
class LibraryEvents
{
public:
    /** Where kept stems are found and who takes them. */
    struct Options
    {
        /** Runs the reader once per answer with the kept-downloads index as
            it is now; KeptDownloads::whenCurrent when empty. */
        std::function<void (KeptDownloads::Reader reader)> whenKeptIndexCurrent;
        /** The kept file of a uri in that index, an empty File when none;
            KeptDownloads::findIn when empty. */
        std::function<juce::File (const KeptIndexSnapshot& index, const juce::String& uri)> findKept;
        /** The workspace; without one no stem is adopted. Not owned; must
            outlive this object. */
        KeptClipAdopter* adopter = nullptr;
    };

    explicit LibraryEvents (PageView& view);
    LibraryEvents (PageView& view, Options options);

    /** Registers "libraryPage" and "setLiked" with the view. */
    void registerHandlers();

    /** The page job of a "libraryPage" payload: page at least 1, page size
        20 when absent and clamped to 1 to 100. */
    static LibraryService::Job pageJobOf (const juce::var& payload);

    LibraryService& getService() noexcept { return service; }

private:
    void pageAnswered (const juce::var& answer);
    void adoptKeptStems (const juce::var& answer, const KeptIndexSnapshot& keptIndex);

    PageView& view;
    Options options;
    /** Kept stems are looked up in memory while the editor is open. */
    KeptDownloads::Holder keptDownloads;

    // Last member: stopped (and waited for) first.
    LibraryService service;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryEvents)
    JUCE_DECLARE_NON_COPYABLE (LibraryEvents)
};

} // namespace quill_ark
