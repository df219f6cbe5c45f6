#pragma once

#include <string_view>

namespace quill_ark::json_depth
{

/** The deepest JSON text the plug-in parses. JUCE's parser recurses once per
    nesting level with no limit of its own, so text from the page is measured
    before it is parsed; real events are a handful of levels deep. */
constexpr int maxNesting = 256;

/** Whether the text opens more than maxDepth arrays or objects inside each
    other. One pass that skips string contents (escapes included), so brackets
    inside strings do not count; the text need not be valid JSON. Pure; any
    thread. */
bool isDeeperThan (std::string_view text, int maxDepth);

} // namespace quill_ark::json_depth
