#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::page_resources
{

/** The page's files as packed into the plug-in (index.html at the top,
    "assets/", "fonts/" and the images). Made on first use and shared by every
    editor until the process ends; the packed bytes are read in place. Safe to
    call from any thread; the archive is only read afterwards. */
juce::ZipFile& getWebUiArchive();

} // namespace quill_ark::page_resources
