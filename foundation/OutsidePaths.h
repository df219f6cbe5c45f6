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
    a dropped address, a host's region, a kept-downloads entry. Runs of "/"
    and "." segments are tidied away, as the system reads them. Nothing when
    the text is not an absolute path (it must start with "/": JUCE reads "~"
    as a home folder), is longer than the system opens (ENAMETOOLONG), or
    holds a ".." segment: the system takes ".." from wherever the path has
    led so far, through links, so only the file system could say what it
    names, while JUCE would drop the segment before it as text ("/a/l/../b"
    is "/a/b" to JUCE, and the folder above the link's target to the
    system). Dialogs, portals, file managers and hosts hand over paths
    without one. A path that goes on past its last name ("/a/b/",
    "/a/b/.") names a folder to the system, which refuses it for a file
    (ENOTDIR): it is taken only when a folder, or a link to one, is there
    now. Time linear in the text (juce::File alone takes time quadratic in
    a run of "/" to tidy it); only such a path is looked up on the file
    system. Any thread. */
std::optional<juce::File> toFile (const juce::String& path);

} // namespace quill_ark::outside_paths
