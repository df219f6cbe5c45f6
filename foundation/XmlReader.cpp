/*
 * Drives one expat parse per read() call and passes its events to the subclass through the static
 * callbacks in Events. The callbacks and read() share the refusal field: the first reason to stop
 * is stored there, silences later events and becomes the result. openElements carries the nesting
 * depth between the start and end callbacks.
 */
#include "XmlReader.h"

#include "Guarded.h"

#include <expat.h>

#include <limits>
#include <memory>

namespace quill_ark::xml
{

/** expat's callbacks, handed on to the reader. Once the reading has stopped
    expat may still make a call or two (the end of an empty element); they
    go no further. */
struct Reader::Events
{
    static Reader& of (void* reader) { return *static_cast<Reader*> (reader); }

    static void stop (Reader& reader, Refusal why)
    {
        // Set before the parser is stopped, so callbacks expat still makes find it and return
        // early.
        reader.refusal = why;
        XML_StopParser (static_cast<XML_Parser> (reader.parser), XML_FALSE);
    }

    /** Runs one of the reader's calls unless the reading has stopped. An
        exception must not unwind through expat's frames: it stops the
        reading instead. */
    template <typename Call>
    static void deliver (void* data, Call&& call) noexcept
    {
        auto& reader = of (data);

        if (reader.refusal.has_value())
            return;

        // A call that stops the reading itself, as the depth check does, returns normally, so its
        // own reason is not overwritten with failed.
        if (! guarded::run ("xml", "reading XML text", std::forward<Call> (call)))
            stop (reader, Refusal::failed);
    }

    static void XMLCALL start (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        deliver (data, [&reader = of (data), name, attributes]
        {
            // Counted before the comparison, so the root has depth 1. With a limit of 64 the 64th
            // nested level is still delivered and the 65th stops the reading.
            if (++reader.openElements > reader.deepest)
                return stop (reader, Refusal::tooDeep);

            reader.startElement (reader.openElements, name, attributes);
        });
    }

    static void XMLCALL end (void* data, const XML_Char*)
    {
        // The old count is passed on and then lowered, so endElement gets the same depth its
        // startElement got.
        deliver (data, [&reader = of (data)] { reader.endElement (reader.openElements--); });
    }

    static void XMLCALL text (void* data, const XML_Char* text, int length)
    {
        deliver (data, [&reader = of (data), text, length] { reader.text (text, length); });
    }

    static void XMLCALL doctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        if (! of (data).refusal.has_value())
            stop (of (data), Refusal::declaration);
    }

    static void XMLCALL entity (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*)
    {
        if (! of (data).refusal.has_value())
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
    // XML_Parse takes its length as an int; a larger size would not survive the cast below.
    if (source.size() > (std::size_t) std::numeric_limits<int>::max())
        return Refusal::malformed;

    // Naming the encoding here overrides whatever the text's own XML declaration states.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> owned (XML_ParserCreate ("UTF-8"));

    if (owned == nullptr)
        return Refusal::malformed;

    parser = owned.get();
    // Left over from an earlier read otherwise: a text refused halfway leaves elements open and a
    // refusal set.
    openElements = 0;
    refusal.reset();

    XML_SetUserData (owned.get(), this);
    XML_SetElementHandler (owned.get(), Events::start, Events::end);
    XML_SetCharacterDataHandler (owned.get(), Events::text);
    XML_SetStartDoctypeDeclHandler (owned.get(), Events::doctype);
    XML_SetEntityDeclHandler (owned.get(), Events::entity);
    XML_SetParamEntityParsing (owned.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse (owned.get(), source.data(), (int) source.size(), XML_TRUE);
    // The parser is freed on return, so eventStart and eventLength may be called only from within
    // the callbacks.
    parser = nullptr;

    // Checked before the status, because a stopped parser also reports an error and would be taken
    // for malformed text.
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
