#include "MelodyPreviews.h"

#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"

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
        for (const auto& earlier : std::exchange (waiting, {}))
            send (earlier, {});

        renderingKey = preview.key;
        jobs.supersede ([weak = juce::WeakReference<MelodyPreviews> (this), key = preview.key, render = preview.render]
        {
            auto bytes = render();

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

void MelodyPreviews::finished (const juce::String& key, AudioCache::Bytes bytes)
{
    // A rendering that a newer one replaced after it ended.
    if (key != renderingKey)
        return;

    renderingKey = {};
    last = { key, std::move (bytes) };

    for (const auto& answer : std::exchange (waiting, {}))
        send (answer, last.bytes);
}

void MelodyPreviews::send (const Answer& answer, const AudioCache::Bytes& bytes)
{
    if (bytes.empty())
        answer (std::nullopt);
    else
        answer (PageResource { bytes, "audio/wav" });
}

} // namespace quill_ark
