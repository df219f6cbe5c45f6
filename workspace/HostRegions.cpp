#include "HostRegions.h"

#include "RegularFile.h"
#include "foundation/Log.h"

namespace quill_ark::host_regions
{

namespace
{
    void warn (const juce::String& message)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "clip", message);
    }

    const juce::XmlElement* firstChild (const juce::XmlElement& parent, const char* name)
    {
        for (const auto* child : parent.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (name))
                return child;

        return nullptr;
    }

    juce::String childText (const juce::XmlElement& region, const char* name)
    {
        const auto* child = firstChild (region, name);
        return child != nullptr ? child->getAllSubText() : juce::String();
    }

    double timelinePosition (const juce::XmlElement& region, double hostTempo)
    {
        const auto* projectTime = firstChild (region, "projectTime");

        if (projectTime == nullptr)
            return 0.0;

        const auto domain = projectTime->getStringAttribute ("domain");

        if (! domain.equalsIgnoreCase ("quarterNotes"))
        {
            warn ("region projectTime in unhandled domain \"" + domain + "\" - ignoring the position");
            return 0.0;
        }

        const auto text = projectTime->getAllSubText().trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
        {
            warn ("region projectTime \"" + text + "\" is not a number - ignoring it");
            return 0.0;
        }

        const auto quarters = text.getDoubleValue();

        if (! (quarters > 0.0))
            return 0.0;

        if (! (hostTempo > 0.0))
        {
            warn ("region carries a bar position but the host has reported no tempo - "
                  "dropping it rather than placing the clip wrongly");
            return 0.0;
        }

        return quarters * 60.0 / hostTempo;
    }

    bool declaresDocumentType (const juce::String& text)
    {
        // The parser would expand internal entities: a few lines can grow
        // into gigabytes.
        return text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY");
    }
}

bool looksLikeHostRegions (const juce::String& text)
{
    return text.contains ("<vst-xml") && text.contains ("<region") && text.contains ("<filename>");
}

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

    return negative ? -value : value;
}

std::vector<HostRegion> parse (const juce::String& text, double hostTempo)
{
    std::vector<HostRegion> regions;

    if (text.getNumBytesAsUTF8() > maxTextBytes)
    {
        warn ("region drop of " + juce::String ((juce::int64) text.getNumBytesAsUTF8())
              + " bytes is larger than the " + juce::String ((juce::int64) maxTextBytes) + " accepted - ignoring it");
        return regions;
    }

    if (declaresDocumentType (text))
    {
        warn ("region drop declares a document type or entities - ignoring it");
        return regions;
    }

    const auto root = juce::XmlDocument::parse (text);

    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("vst-xml"))
        return regions;

    int seen = 0;

    for (const auto* region : root->getChildIterator())
    {
        if (! region->getTagName().equalsIgnoreCase ("region"))
            continue;

        if (++seen > maxRegions)
        {
            warn ("region drop holds more than " + juce::String (maxRegions) + " regions - ignoring the rest");
            break;
        }

        if (log::isEnabled (log::debug))
            log::write (log::debug, "clip", "region from host\n" + region->toString (juce::XmlElement::TextFormat().singleLine()));

        const auto fileName = childText (*region, "filename").trim();
        const auto* startElement = firstChild (*region, "start");
        const auto* endElement = firstChild (*region, "end");
        const auto start = startElement != nullptr ? readInteger (startElement->getAllSubText()) : 0;
        const auto end = endElement != nullptr ? readInteger (endElement->getAllSubText()) : -1;

        if (fileName.isEmpty() || start >= end)
        {
            warn ("ignored region with no usable filename or range");
            continue;
        }

        if (! juce::File::isAbsolutePath (fileName) || ! fileName.startsWithChar ('/')
            || ! isRegularFile (juce::File (fileName)))
        {
            warn ("ignored region whose filename is not an absolute path to a regular file");
            continue;
        }

        regions.push_back ({ juce::File (fileName), start, end, timelinePosition (*region, hostTempo) });
    }

    if (seen == 0)
        warn ("vst-xml drop carried no <region> of its own - nothing added");

    return regions;
}

} // namespace quill_ark::host_regions
