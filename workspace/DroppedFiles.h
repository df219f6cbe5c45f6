#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark::dropped_files
{

/** The local path of one item of a file drop as JUCE hands it over: JUCE
    takes "file://" out of each address and decodes its escapes once, so a
    local file arrives as "/path" and an address with a host as "host/path".
    "localhost" counts as this machine; any other host (a file on another
    machine, or something that is no file address) gives nothing, as does a
    path no file can have (outside_paths::toFile). The path is not decoded
    again. */
std::optional<juce::String> localPath (const juce::String& item);

} // namespace quill_ark::dropped_files
