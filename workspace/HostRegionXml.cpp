/*
 * Turns host XML text into a RegionDocument in one pass, without building a tree. The reader sends
 * Walk start, end and text events, and the depth given with the first two decides whether a region
 * opens, a field is picked or either one closes. A region is filled in place and moved into the
 * document when its element ends, and a refusal part-way gives the caller no regions at all.
 */
#include "HostRegionXml.h"

namespace quill_ark::host_regions
{
namespace
{
    bool isNamed (const char* name, const char* wanted)
    {
        return juce::String (juce::CharPointer_UTF8 (name)).equalsIgnoreCase (wanted);
    }

    /** Depth 1 is the root, 2 its children (the regions), 3 a region's own
        children, whose text is collected. */
    class Walk final : public xml::Reader
    {
    public:
        Walk (std::string_view text, int most) : source (text), maxRegions (most) {}

        RegionDocument document;

    private:
        // Gives the string the child's text goes into, or null when that text is to be dropped: an
        // unknown name, or a repeat of one already seen.
        std::string* fieldFor (const char* name, const char** attributes)
        {
            const auto open = [] (std::optional<std::string>& field) -> std::string*
            {
                // Only the first child of a name counts.
                return field.has_value() ? nullptr : &field.emplace();
            };

            if (isNamed (name, "filename"))
                return open (region.fileName);

            if (isNamed (name, "start"))
                return open (region.start);

            if (isNamed (name, "end"))
                return open (region.end);

            // A repeated projectTime leaves here, before its attributes are looked at, so it
            // cannot change the domain that goes with the first one's value.
            if (! isNamed (name, "projectTime") || region.projectTime.has_value())
                return nullptr;

            for (auto* attribute = attributes; attribute[0] != nullptr; attribute += 2)
                if (std::string (attribute[0]) == "domain")
                    region.projectTimeDomain = attribute[1];

            return open (region.projectTime);
        }

        void startElement (int depth, const char* name, const char** attributes) override
        {
            if (depth == 1)
                document.rootIsVstXml = isNamed (name, "vst-xml");
            else if (depth == 2 && document.rootIsVstXml && isNamed (name, "region"))
                beginRegion();
            else if (depth == 3 && inRegion)
                capture = fieldFor (name, attributes);
        }

        void beginRegion()
        {
            // inRegion stays false on this return, so a surplus region's children are not
            // captured: with a limit of 2, the third region only sets moreRegions.
            if ((int) document.regions.size() >= maxRegions)
            {
                document.moreRegions = true;
                return;
            }

            inRegion = true;
            region = {};
            regionStart = eventStart();
        }

        void endElement (int depth) override
        {
            // The capture points into the current region, so it is cleared before that region is
            // moved out at depth 2.
            if (depth == 3)
                capture = nullptr;

            if (depth == 2 && inRegion)
            {
                // The end event's length is added so that the slice includes it: a start at 40 and
                // a 9-byte end tag at 200 give 169 bytes.
                const auto end = eventStart() + eventLength();
                region.source = source.substr (regionStart, end - regionStart);
                document.regions.push_back (std::move (region));
                inRegion = false;
            }
        }

        void text (const char* data, int length) override
        {
            // One run of text can arrive in several pieces, so each is appended rather than
            // assigned.
            if (capture != nullptr)
                capture->append (data, (size_t) length);
        }

        std::string_view source;
        int maxRegions;
        bool inRegion = false;
        RegionElement region;
        size_t regionStart = 0;
        /** The field the text at this depth and below goes into. */
        std::string* capture = nullptr;
    };
} // namespace

std::variant<RegionDocument, XmlRefusal> readRegionDocument (const juce::String& text, int maxRegions)
{
    const std::string_view source (text.toRawUTF8(), text.getNumBytesAsUTF8());
    Walk walk (source, maxRegions);

    if (const auto refusal = walk.read (source))
        return *refusal;

    return std::move (walk.document);
}

} // namespace quill_ark::host_regions
