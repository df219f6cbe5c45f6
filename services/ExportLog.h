#pragma once

#include "foundation/ProcessWorker.h"

namespace quill_ark::export_log
{

/** The report bodies {"itemId": uuid, "source": exportSource} of the drag
    items that carry both, in item order. Pure. */
juce::Array<juce::var> bodiesFor (const juce::Array<juce::var>& items);

/** Reports exported items to the service on the process's worker: nothing
    without an access token or without an item carrying both "uuid" and
    "exportSource"; otherwise one POST "/dialogs/app-version/export" per such
    item, in order, each refusal logged under "drag" as "export log refused
    for <uuid>: <status>" (or "unreachable"). No retry. The job holds the
    account service, so a token rotated meanwhile is still adopted.
    Message thread. */
void logExports (ProcessWorker& worker, const juce::Array<juce::var>& items, const juce::String& accessToken);

} // namespace quill_ark::export_log
