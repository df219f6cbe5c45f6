#pragma once

#include <juce_core/juce_core.h>

#include <climits>
#include <optional>

namespace quill_ark::outside_paths
{

/** The longest path text the system opens, in bytes (PATH_MAX counts the
    closing NUL). */
constexpr size_t maxBytes = PATH_MAX - 1;

/** The file that a path from outside the plug-in names: a dialog's answer,
    a dropped address, a host's region. Nothing when the text is not an
    absolute path (it must start with "/": JUCE reads "~" as a home folder)
    or is longer than the system opens (ENAMETOOLONG): no file the plug-in
    could read has such a name, and juce::File takes time quadratic in a
    long run of "/" or "./" to tidy one. Time linear in the text. Pure; any
    thread. */
std::optional<juce::File> toFile (const juce::String& path);

} // namespace quill_ark::outside_paths
