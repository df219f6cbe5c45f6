#pragma once

#include <optional>
#include <string_view>

namespace quill_ark::xml
{

/** Why a text was not read through. */
enum class Refusal
{
    malformed,   // not well-formed XML
    declaration, // a document type or an entity declaration
    tooDeep,     // elements nested deeper than the limit
    failed       // the reader's own work threw (no memory for what it keeps): logged
};

/** Elements nested deeper than this refuse the whole text unless a reader
    asks for less. Nothing the plug-in reads is more than a few levels deep. */
constexpr int maxElementDepth = 64;

/** Reads XML text with expat, which never loads anything from outside the
    text and keeps its own state off the stack, so no text can hang it, read
    past it or exhaust the stack. A document type or an entity declaration
    refuses the text: entities are never declared, let alone expanded (a few
    lines of them can grow into gigabytes). A subclass takes the elements
    and the text as they come; an exception one of its calls throws never
    unwinds through expat (a C library): the reading stops there, and the
    text is refused as `failed`, with the exception logged. Any thread; one
    text at a time. */
class Reader
{
public:
    explicit Reader (int maxDepth = maxElementDepth) : deepest (maxDepth) {}
    virtual ~Reader() = default;

    /** Reads the whole text (UTF-8, whatever its declaration says); nothing
        when it was well-formed and read to its end. */
    std::optional<Refusal> read (std::string_view text);

protected:
    /** An element opens; `depth` is 1 for the root. `attributes` holds
        name and value pairs and ends with a null. */
    virtual void startElement (int depth, const char* name, const char** attributes) = 0;

    /** The element opened at `depth` closes. */
    virtual void endElement (int depth) { (void) depth; }

    /** Text inside the innermost open element, in one or more pieces. */
    virtual void text (const char* data, int length) { (void) data; (void) length; }

    /** Where, in bytes from the start of the text, the event being reported
        begins, and how many bytes it covers. */
    std::size_t eventStart() const;
    std::size_t eventLength() const;

private:
    struct Events;

    const int deepest;
    void* parser = nullptr;
    int openElements = 0;
    std::optional<Refusal> refusal;
};

} // namespace quill_ark::xml
