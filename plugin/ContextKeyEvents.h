#pragma once

#include "page/PageView.h"

#include "workspace/ContextKey.h"

namespace quill_ark
{

/** The page's context key: "detectContextKey" and "setContextKey" from the
    page, "contextKey" back, and the background detection that estimates the
    key once the context clips have changed and settled.

    The editor owns one over the processor's workspace; its detection worker
    and cancel flag die with the editor, while the key itself stays with the
    workspace. Every member runs on the message thread. */
class ContextKeyEvents
{
public:
    ContextKeyEvents (PageView& view, WorkspaceState& workspace,
                      ContextKeyDetection::Estimate estimate = key_detection::detect);

    /** Registers "detectContextKey" and "setContextKey", in that order. */
    void registerHandlers();

    /** Sends "contextKey" (dropped while the page is hidden). */
    void sendContextKey();

    /** Starts a detection (see ContextKeyDetection::start). */
    void startContextKeyDetection (bool force) { detection.start (force); }

    /** Stores a key the user chose and sends it. */
    void setContextKey (const juce::var& payload);

    /** The timer's step: detects once the changed clips have settled. */
    void timerTick (const std::set<int>& inspecting) { detection.startWhenSettled (inspecting); }

    /** Cancels a running detection (a clear of the context does this too). */
    void cancelDetection() { detection.cancel(); }

    /** As the window closes: see ContextKeyDetection::close. */
    void close() { detection.close(); }

private:
    PageView& view;
    WorkspaceState& workspace;
    ContextKeyDetection detection;

    JUCE_DECLARE_NON_COPYABLE (ContextKeyEvents)
};

} // namespace quill_ark
