#pragma once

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
enum class XmlRefusal
{
    malformed,   // not well-formed XML
    declaration, // a document type or an entity declaration
    tooDeep      // elements nested deeper than the limit
};

/** Elements nested deeper than this refuse the whole text. A host's regions
    are a few levels deep. */
constexpr int maxElementDepth = 64;

/** Reads host-region text with expat, which never loads anything from
    outside the text and keeps its own state off the stack, so no text can
    hang it, read past it or exhaust the stack. Keeps at most maxRegions
    region elements; the rest are only checked for well-formedness. Pure;
    any thread. */
std::variant<RegionDocument, XmlRefusal> readRegionDocument (const juce::String& text, int maxRegions);

} // namespace quill_ark::host_regions
