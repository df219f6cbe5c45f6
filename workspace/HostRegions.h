#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark
{

/** One region a host put on a drag as XML: its audio file, the samples of
    the file it covers and where it sits on the host's timeline. */
struct HostRegion
{
    juce::File file;
    juce::int64 start = 0;
    /** Exclusive, as a clip's end sample. */
    juce::int64 end = -1;
    /** Seconds from the project's start; 0 when unknown. */
    double timelineSeconds = 0.0;
};

namespace host_regions
{
    /** Texts longer than this (in UTF-8 bytes) are refused unread. */
    constexpr size_t maxTextBytes = 1024 * 1024;
    /** Regions past this many are ignored. */
    constexpr int maxRegions = 256;

    /** Whether a dropped text looks like host regions: it holds "<vst-xml",
        "<region" and "<filename>" (as written). */
    bool looksLikeHostRegions (const juce::String& text);

    /** The usable regions of a host's XML, in document order. The root must
        be "vst-xml"; each "region" child needs a "filename" naming an
        absolute path to a regular file and a "start" below its "end". A
        "projectTime" in quarter notes is placed with the host tempo (beats
        per minute; 0 or less when the host reported none). A text over the
        size limit or with a document type or entity declaration is refused
        whole. Why a region was ignored goes to the log (category "clip").
        Any thread. */
    std::vector<HostRegion> parse (const juce::String& text, double hostTempo);

    /** Reads a whole number as the hosts write it: leading white space, an
        optional sign, then digits up to the first other character; no
        digits read as 0. */
    juce::int64 readInteger (const juce::String& text);
}

} // namespace quill_ark
