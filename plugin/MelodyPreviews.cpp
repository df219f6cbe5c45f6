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
        waiting.push_back (std::move (answer));
        jobs.supersede ([weak = juce::WeakReference<MelodyPreviews> (this), key = preview.key, render = preview.render]
        {
            PageResource::Bytes made;
            guarded::run ("melody", "rendering the melody preview",
                          [&] { made = std::make_shared<const AudioCache::Bytes> (render()); });

            if (api::shouldStop())
                return;

            guarded::callAsync ("melody", "a rendered melody preview", [weak, key, made]
            {
                if (auto* self = weak.get())
                    self->finished (key, made);
            });
        }, "preview", [this]
        {
            // No thread to render on: the requests are answered as failed.
            renderingKey = {};
            answerWaiting ({});
        });

        return true;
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

void MelodyPreviews::finished (const juce::String& key, PageResource::Bytes made)
{
    // A rendering that a newer one replaced, or the page cancelled, after
    // it ended.
    if (key != renderingKey)
        return;

    renderingKey = {};

    // A rendering that threw (its exception is logged) is not kept: it may
    // fit in memory another time.
    if (made == nullptr)
        return answerWaiting ({});

    last = { key, made };
    answerWaiting (made);
}

void MelodyPreviews::answerWaiting (const PageResource::Bytes& bytes)
{
    for (const auto& answer : std::exchange (waiting, {}))
        send (answer, bytes);
}

void MelodyPreviews::send (const Answer& answer, const PageResource::Bytes& bytes)
{
    if (bytes == nullptr || bytes->empty())
        answer (std::nullopt);
    else
        answer (PageResource { bytes, "audio/wav" });
}

} // namespace quill_ark
