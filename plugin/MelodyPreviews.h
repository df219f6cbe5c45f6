#pragma once

#include "page/PageView.h"
#include "ResourceRoutes.h"

#include "foundation/JobQueue.h"

#include <vector>

namespace quill_ark
{

/** Answers the page's requests for the rendered melody ("/melody/" and a
    name ending in ".wav") from a worker: rendering a long melody takes
    seconds, and the message thread must not wait for it.

    The newest request decides what is rendered: a request for another
    melody (another file, tempo or transposition) stops the rendering of the
    one before and answers its waiting requests with nothing, since the page
    has moved on. The last rendering is kept, so asking again for the same
    melody is answered at once, with the same bytes: every answer shares
    them, and none copies them (300 s of WAV is 40 MB, tens of milliseconds
    of the message thread to copy). A rendering that fails with an exception
    (out of memory for a long melody) answers its requests with nothing and
    is not kept: asking again renders again. The page stops waiting with
    "cancelMelodyPreview", which stops the rendering the same way.

    Every member runs on the message thread; going, it stops the rendering
    and waits for it. */
class MelodyPreviews
{
public:
    /** Gives one request its answer: the WAV, or nothing. */
    using Answer = std::function<void (std::optional<PageResource>)>;

    explicit MelodyPreviews (const WorkspaceAudio& workspace);

    /** Takes a request for the rendered melody and answers it once the
        rendering is done (nothing when there is no melody or it cannot be
        rendered); false for any other path. */
    bool answer (const juce::String& path, Answer answer);

    /** Stops the rendering under way, if any, and answers its waiting
        requests with nothing: the page no longer waits for them. */
    void cancel();

    /** Registers "cancelMelodyPreview" (payload ignored), which cancels. */
    void registerHandlers (PageView& view);

private:
    const WorkspaceAudio& workspace;

    struct Rendered
    {
        juce::String key;
        PageResource::Bytes bytes;
    };

    Rendered last;
    juce::String renderingKey;
    std::vector<Answer> waiting;

    /** `made` is null when the rendering failed with an exception. */
    void finished (const juce::String& key, PageResource::Bytes made);
    void answerWaiting (const PageResource::Bytes& bytes);
    /** Answers with nothing when there are no bytes. */
    static void send (const Answer& answer, const PageResource::Bytes& bytes);

    JobQueue jobs { "Quillark melody preview" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MelodyPreviews)
    JUCE_DECLARE_NON_COPYABLE (MelodyPreviews)
};

} // namespace quill_ark
