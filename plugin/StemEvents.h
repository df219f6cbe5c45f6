#pragma once

#include "page/PageView.h"

#include "services/StemResolver.h"

namespace quill_ark
{

/** The page's stem address lookups: "resolveStems" from the page, "stems"
    back. The editor owns one, which owns the editor's StemResolver, and
    registers the handler with the page view. Every member runs on the
    message thread; answers arriving after the editor has gone do nothing. */
class StemEvents
{
public:
    explicit StemEvents (PageView& view);

    /** Registers "resolveStems" with the view. */
    void registerHandlers();

private:
    PageView& view;

    // Last member: stopped (and waited for) first.
    StemResolver resolver;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StemEvents)
    JUCE_DECLARE_NON_COPYABLE (StemEvents)
};

} // namespace quill_ark
