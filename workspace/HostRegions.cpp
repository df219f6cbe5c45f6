/*
 * Turns text dropped by a host into a list of files with sample ranges and timeline positions in
 * seconds. The text is checked for size, read as XML and then filtered region by region, so one
 * unusable region is logged and skipped while the others still go through. A bad timeline position
 * does not cost the region: it falls back to 0. The result is empty when the document is refused
 * or its root is not the expected one.
 */
#include "HostRegions.h"

#include "HostRegionXml.h"
#include "RegularFile.h"
#include "foundation/DecimalNumber.h"
#include "foundation/Log.h"
#include "foundation/OutsidePaths.h"

#include <cmath>

namespace quill_ark::host_regions
{

namespace
{
    void warn (const juce::String& message)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "clip", message);
    }

    // An absent field and an empty one both come out as an empty string, so callers that must tell
    // them apart test the optional first.
    juce::String textOf (const std::optional<std::string>& field)
    {
        return field.has_value() ? juce::String::fromUTF8 (field->data(), (int) field->size()) : juce::String();
    }

    // Gives seconds from the timeline's start. Every case that cannot be converted returns 0, so
    // the clip is still added, only without its position.
    double timelinePosition (const RegionElement& region, double hostTempo)
    {
        if (! region.projectTime.has_value())
            return 0.0;

        const auto domain = juce::String::fromUTF8 (region.projectTimeDomain.data(), (int) region.projectTimeDomain.size());

        if (! domain.equalsIgnoreCase ("quarterNotes"))
        {
            warn ("region projectTime in unhandled domain \"" + domain + "\" - ignoring the position");
            return 0.0;
        }

        const auto text = textOf (region.projectTime).trim();
        // The character check comes first because it keeps out words such as "nan" and values with
        // a unit after them, which then count as not numeric.
        const bool numeric = text.isNotEmpty() && text.containsOnly ("0123456789+-.eE");
        const auto quarters = numeric ? decimal::read (text.toRawUTF8()) : 0.0;

        // An exponent too large for a double reads as infinity: no place on
        // any timeline either.
        if (! numeric || ! std::isfinite (quarters))
        {
            warn ("region projectTime \"" + text + "\" is not a number - ignoring it");
            return 0.0;
        }

        if (! (quarters > 0.0))
            return 0.0;

        // Written as a negated comparison so that a NaN tempo is caught along with zero and
        // negative ones, before the division below.
        if (! (hostTempo > 0.0))
        {
            warn ("region carries a bar position but the host has reported no tempo - "
                  "dropping it rather than placing the clip wrongly");
            return 0.0;
        }

        // A quarter note lasts 60 / tempo seconds: 8 quarters at 120 give 4 seconds.
        return quarters * 60.0 / hostTempo;
    }

    /** The document, or nothing (with the reason logged when it is worth
        telling). */
    std::optional<RegionDocument> readDocument (const juce::String& text)
    {
        // Measured in UTF-8 bytes, the form the XML reader is given, and before any parsing is
        // done.
        if (text.getNumBytesAsUTF8() > maxTextBytes)
        {
            warn ("region drop of " + juce::String ((juce::int64) text.getNumBytesAsUTF8())
                  + " bytes is larger than the " + juce::String ((juce::int64) maxTextBytes) + " accepted - ignoring it");
            return std::nullopt;
        }

        auto read = readRegionDocument (text, maxRegions);

        if (auto* document = std::get_if<RegionDocument> (&read))
            return std::move (*document);

        switch (std::get<XmlRefusal> (read))
        {
            case XmlRefusal::declaration:
                warn ("region drop declares a document type or entities - ignoring it");
                break;

            case XmlRefusal::tooDeep:
                warn ("region drop nests elements more than " + juce::String (maxElementDepth) + " deep - ignoring it");
                break;

            case XmlRefusal::malformed:
            case XmlRefusal::failed: // the reader logged why
                break;
        }

        return std::nullopt;
    }
}

// A plain, case-sensitive substring test that parses nothing: text that passes can still yield no
// regions in parse.
bool looksLikeHostRegions (const juce::String& text)
{
    return text.contains ("<vst-xml") && text.contains ("<region") && text.contains ("<filename>");
}

// Reads leniently: leading whitespace and one sign are accepted, and reading stops at the first
// character that is not a digit. " 42.9" gives 42, "-12x" gives -12, and text without digits gives
// 0.
juce::int64 readInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (juce::int64) (*p - '0');

        // Past the range the number stays at its largest.
        if (value > (std::numeric_limits<juce::int64>::max() - digit) / 10)
        {
            value = std::numeric_limits<juce::int64>::max();
            break;
        }

        value = value * 10 + digit;
    }

    // The value is at most the largest int64, so negating it cannot overflow; a huge negative
    // number ends at minus that largest value.
    return negative ? -value : value;
}

std::vector<HostRegion> parse (const juce::String& text, double hostTempo)
{
    std::vector<HostRegion> regions;
    const auto document = readDocument (text);

    if (! document.has_value() || ! document->rootIsVstXml)
        return regions;

    for (const auto& region : document->regions)
    {
        if (log::isEnabled (log::debug))
            log::write (log::debug, "clip", "region from host\n" + juce::String::fromUTF8 (region.source.data(), (int) region.source.size()));

        const auto fileName = textOf (region.fileName).trim();
        // A missing start means the file's beginning. A missing end becomes -1, so a region
        // starting at 0 or later then fails the range test below.
        const auto start = region.start.has_value() ? readInteger (textOf (region.start)) : 0;
        const auto end = region.end.has_value() ? readInteger (textOf (region.end)) : -1;

        // The range is half-open, so an equal start and end hold no samples and are dropped too.
        if (fileName.isEmpty() || start >= end)
        {
            warn ("ignored region with no usable filename or range");
            continue;
        }

        const auto file = outside_paths::toFile (fileName);

        // The path test must come first, since the optional is dereferenced in the second half.
        if (! file.has_value() || ! isRegularFile (*file))
        {
            warn ("ignored region whose filename is not an absolute path to a regular file");
            continue;
        }

        regions.push_back ({ *file, start, end, timelinePosition (region, hostTempo) });
    }

    // Reached after the kept regions are handled: the surplus costs only itself, not the drop.
    if (document->moreRegions)
        warn ("region drop holds more than " + juce::String (maxRegions) + " regions - ignoring the rest");

    if (document->regions.empty())
        warn ("vst-xml drop carried no <region> of its own - nothing added");

    return regions;
}

} // namespace quill_ark::host_regions
