#include "HostRegionXml.h"

#include <expat.h>

#include <memory>

namespace quill_ark::host_regions
{
namespace
{
    bool isNamed (const XML_Char* name, const char* wanted)
    {
        return juce::String (juce::CharPointer_UTF8 (name)).equalsIgnoreCase (wanted);
    }

    /** Follows expat's events: depth 1 is the root, 2 its children (the
        regions), 3 a region's own children, whose text is collected. */
    struct Walk
    {
        XML_Parser parser;
        int maxRegions;
        RegionDocument document;
        std::optional<XmlRefusal> refusal;

        int depth = 0;
        bool inRegion = false;
        RegionElement region;
        XML_Index regionStart = 0;
        /** The field the text at this depth and below goes into. */
        std::string* capture = nullptr;

        void stop (XmlRefusal why)
        {
            refusal = why;
            XML_StopParser (parser, XML_FALSE);
        }

        std::string* fieldFor (const XML_Char* name, const XML_Char** attributes)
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

            if (! isNamed (name, "projectTime") || region.projectTime.has_value())
                return nullptr;

            for (auto* attribute = attributes; attribute[0] != nullptr; attribute += 2)
                if (std::string (attribute[0]) == "domain")
                    region.projectTimeDomain = attribute[1];

            return open (region.projectTime);
        }

        void startElement (const XML_Char* name, const XML_Char** attributes)
        {
            if (++depth > maxElementDepth)
                return stop (XmlRefusal::tooDeep);

            if (depth == 1)
                document.rootIsVstXml = isNamed (name, "vst-xml");
            else if (depth == 2 && document.rootIsVstXml && isNamed (name, "region"))
                beginRegion();
            else if (depth == 3 && inRegion)
                capture = fieldFor (name, attributes);
        }

        void beginRegion()
        {
            if ((int) document.regions.size() >= maxRegions)
            {
                document.moreRegions = true;
                return;
            }

            inRegion = true;
            region = {};
            regionStart = XML_GetCurrentByteIndex (parser);
        }

        void endElement()
        {
            if (depth == 3)
                capture = nullptr;

            if (depth == 2 && inRegion)
            {
                const auto end = XML_GetCurrentByteIndex (parser) + XML_GetCurrentByteCount (parser);
                region.source = source.substr ((size_t) regionStart, (size_t) (end - regionStart));
                document.regions.push_back (std::move (region));
                inRegion = false;
            }

            --depth;
        }

        void text (const XML_Char* data, int length)
        {
            if (capture != nullptr)
                capture->append (data, (size_t) length);
        }

        std::string_view source;
    };

    void XMLCALL onStart (void* walk, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<Walk*> (walk)->startElement (name, attributes);
    }

    void XMLCALL onEnd (void* walk, const XML_Char*)
    {
        static_cast<Walk*> (walk)->endElement();
    }

    void XMLCALL onText (void* walk, const XML_Char* data, int length)
    {
        static_cast<Walk*> (walk)->text (data, length);
    }

    // Entities are never declared, let alone expanded: a few lines of them
    // can grow into gigabytes.
    void XMLCALL onDoctype (void* walk, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Walk*> (walk)->stop (XmlRefusal::declaration);
    }

    void XMLCALL onEntity (void* walk, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*)
    {
        static_cast<Walk*> (walk)->stop (XmlRefusal::declaration);
    }

    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* parser) const { XML_ParserFree (parser); }
    };
} // namespace

std::variant<RegionDocument, XmlRefusal> readRegionDocument (const juce::String& text, int maxRegions)
{
    // The text is handed over as UTF-8 whatever its declaration says.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return XmlRefusal::malformed;

    const std::string_view source (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (source.size() > (size_t) std::numeric_limits<int>::max())
        return XmlRefusal::malformed;

    Walk walk { parser.get(), maxRegions, {}, {} };
    walk.source = source;

    XML_SetUserData (parser.get(), &walk);
    XML_SetElementHandler (parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler (parser.get(), onText);
    XML_SetStartDoctypeDeclHandler (parser.get(), onDoctype);
    XML_SetEntityDeclHandler (parser.get(), onEntity);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse (parser.get(), source.data(), (int) source.size(), XML_TRUE);

    if (walk.refusal.has_value())
        return *walk.refusal;

    if (status != XML_STATUS_OK)
        return XmlRefusal::malformed;

    return std::move (walk.document);
}

} // namespace quill_ark::host_regions
