#include "XmlReader.h"

#include <expat.h>

#include <limits>
#include <memory>

namespace quill_ark::xml
{

/** expat's callbacks, handed on to the reader. */
struct Reader::Events
{
    static Reader& of (void* reader) { return *static_cast<Reader*> (reader); }

    static void stop (Reader& reader, Refusal why)
    {
        reader.refusal = why;
        XML_StopParser (static_cast<XML_Parser> (reader.parser), XML_FALSE);
    }

    static void XMLCALL start (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& reader = of (data);

        if (++reader.openElements > reader.deepest)
            return stop (reader, Refusal::tooDeep);

        reader.startElement (reader.openElements, name, attributes);
    }

    static void XMLCALL end (void* data, const XML_Char*)
    {
        auto& reader = of (data);
        reader.endElement (reader.openElements--);
    }

    static void XMLCALL text (void* data, const XML_Char* text, int length)
    {
        of (data).text (text, length);
    }

    static void XMLCALL doctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        stop (of (data), Refusal::declaration);
    }

    static void XMLCALL entity (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*)
    {
        stop (of (data), Refusal::declaration);
    }
};

namespace
{
struct ParserDeleter
{
    void operator() (XML_ParserStruct* parser) const { XML_ParserFree (parser); }
};
} // namespace

std::optional<Refusal> Reader::read (std::string_view source)
{
    if (source.size() > (std::size_t) std::numeric_limits<int>::max())
        return Refusal::malformed;

    const std::unique_ptr<XML_ParserStruct, ParserDeleter> owned (XML_ParserCreate ("UTF-8"));

    if (owned == nullptr)
        return Refusal::malformed;

    parser = owned.get();
    openElements = 0;
    refusal.reset();

    XML_SetUserData (owned.get(), this);
    XML_SetElementHandler (owned.get(), Events::start, Events::end);
    XML_SetCharacterDataHandler (owned.get(), Events::text);
    XML_SetStartDoctypeDeclHandler (owned.get(), Events::doctype);
    XML_SetEntityDeclHandler (owned.get(), Events::entity);
    XML_SetParamEntityParsing (owned.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse (owned.get(), source.data(), (int) source.size(), XML_TRUE);
    parser = nullptr;

    if (refusal.has_value())
        return refusal;

    if (status != XML_STATUS_OK)
        return Refusal::malformed;

    return std::nullopt;
}

std::size_t Reader::eventStart() const
{
    return (std::size_t) XML_GetCurrentByteIndex (static_cast<XML_Parser> (parser));
}

std::size_t Reader::eventLength() const
{
    return (std::size_t) XML_GetCurrentByteCount (static_cast<XML_Parser> (parser));
}

} // namespace quill_ark::xml
