#pragma once

#include "page/PageView.h"

namespace quill_ark::page_events
{

/** The 60 events the page sends, in the order the editor registers them. */
const juce::StringArray& registryOrder();

/** Completes the editor's registry once every event group has registered
    its own handlers: "externalDragHover" is answered by doing nothing, any
    event of the registry still without a handler gets one that logs a
    warning that it is not handled yet (and the registry warns of it once,
    as the editor opens), and the whole registry is put in its order.
    Message thread. */
void completeRegistry (PageView& view);

} // namespace quill_ark::page_events
