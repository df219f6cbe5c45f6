#include "MelodyPreviews.h"

#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"

namespace quill_ark
{

MelodyPreviews::MelodyPreviews (const WorkspaceAudio& w) : workspace (w)
{
}

bool MelodyPreviews::answer (const juce::String& path, Answer answer)
{
    if (! resource_routes::isMelodyPreview (path))
        return false;

    const auto preview = workspace.melodyPreview();

    if (preview.key.isEmpty() || preview.render == nullptr)
    {
        send (answer, {});
        return true;
    }

    if (preview.key == last.key)
    {
        send (answer, last.bytes);
        return true;
    }

    if (preview.key != renderingKey)
    {
        // The page asks for another melody now; the earlier requests'
        // answers would no longer be played.
        answerWaiting ({});

        renderingKey = preview.key;
        jobs.supersede ([weak = juce::WeakReference<MelodyPreviews> (this), key = preview.key, render = preview.render]
        {
            std::optional<AudioCache::Bytes> bytes;
            guarded::run ("melody", "rendering the melody preview", [&] { bytes = render(); });

            if (api::shouldStop())
                return;

            guarded::callAsync ("melody", "a rendered melody preview", [weak, key, bytes = std::move (bytes)]() mutable
            {
                if (auto* self = weak.get())
                    self->finished (key, std::move (bytes));
            });
        }, "preview");
    }

    waiting.push_back (std::move (answer));
    return true;
}

void MelodyPreviews::cancel()
{
    if (renderingKey.isEmpty())
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "melody", "preview cancelled by the page while it was rendered");

    renderingKey = {};
    jobs.dropQueued();
    jobs.cancelRunning();
    answerWaiting ({});
}

void MelodyPreviews::registerHandlers (PageView& view)
{
    view.addListener ("cancelMelodyPreview", [this] (const juce::var&) { cancel(); });
}

void MelodyPreviews::finished (const juce::String& key, std::optional<AudioCache::Bytes> bytes)
{
    // A rendering that a newer one replaced, or the page cancelled, after
    // it ended.
    if (key != renderingKey)
        return;

    renderingKey = {};

    // A rendering that threw (its exception is logged) is not kept: it may
    // fit in memory another time.
    if (! bytes.has_value())
        return answerWaiting ({});

    last = { key, std::move (*bytes) };
    answerWaiting (last.bytes);
}

void MelodyPreviews::answerWaiting (const AudioCache::Bytes& bytes)
{
    for (const auto& answer : std::exchange (waiting, {}))
        send (answer, bytes);
}

void MelodyPreviews::send (const Answer& answer, const AudioCache::Bytes& bytes)
{
    if (bytes.empty())
        answer (std::nullopt);
    else
        answer (PageResource { bytes, "audio/wav" });
}

} // namespace quill_ark
