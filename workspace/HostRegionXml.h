#pragma once

#include "foundation/XmlReader.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quill_ark::host_regions
{

/** The parts of one "region" element that the regions are made of, as text.
    Each field comes from the first child of that name (compared without
    regard to case) and holds all the text inside it; it stays empty when the
    region has no such child. */
struct RegionElement
{
    std::optional<std::string> fileName, start, end, projectTime;
    /** The "domain" attribute of the projectTime child. */
    std::string projectTimeDomain;
    /** The element as the host wrote it, for the log. */
    std::string source;
};

/** What a well-formed host text holds: whether its root is "vst-xml", its
    first "region" children and whether more followed. */
struct RegionDocument
{
    bool rootIsVstXml = false;
    std::vector<RegionElement> regions;
    bool moreRegions = false;
};

/** Why readRegionDocument gave nothing. */
using XmlRefusal = xml::Refusal;
using xml::maxElementDepth;

/** Reads host-region text with the bounded XML reader. Keeps at most maxRegions
    region elements; the rest are only checked for well-formedness. Pure;
    any thread. */
std::variant<RegionDocument, XmlRefusal> readRegionDocument (const juce::String& text, int maxRegions);

} // namespace quill_ark::host_regions
