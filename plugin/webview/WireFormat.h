#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*  The messages between the plug-in and its page helper process.

    Plain C++ with no framework, so the plug-in and the helper share one codec.
    A frame is an 8-byte header (type, body length; both 32-bit little-endian)
    followed by the body: a list of fields, each a 32-bit little-endian length
    and that many bytes. Numbers travel as decimal text.
*/
namespace quill_ark::wire
{

enum class MessageType : std::uint32_t
{
    // plug-in -> helper
    init             = 1,   // initialisation data JSON, root address, developer tools "0"/"1", zoom per mille
    navigate         = 2,   // address
    emit             = 3,   // event name, payload JSON
    resourceResponse = 4,   // request id, HTTP status, MIME type, body
    setZoom          = 5,   // zoom per mille

    // helper -> plug-in
    ready             = 101, // X window id of the plug
    pageEvent         = 102, // the JSON text the page posted: {"eventId": ..., "payload": ...}
    resourceRequest   = 103, // request id, path with its query
    pageLoaded        = 104, // address
    navigationRefused = 105, // address
    failure           = 106  // a short reason, for the window and the log
};

struct Frame
{
    MessageType type {};
    std::vector<std::string> fields;
};

constexpr std::size_t headerSize = 8;

/** The largest body the helper accepts: resource answers carry whole audio files. */
constexpr std::size_t maxBodyToHelper = std::size_t { 256 } << 20;

/** The largest body the plug-in accepts: page events and request paths only. */
constexpr std::size_t maxBodyFromHelper = std::size_t { 16 } << 20;

/** The number of fields a message of this type carries, or nothing for an
    unknown type. */
std::optional<std::size_t> fieldCountFor (std::uint32_t type);

/** The frame as bytes, or nothing when its body would exceed maxBody or its
    field count does not match its type. */
std::optional<std::string> encode (const Frame& frame, std::size_t maxBody);

/** The size of the frame of this type and fields, or nothing when its body
    would exceed maxBody or its field count does not match its type. */
std::optional<std::size_t> encodedSize (MessageType type, const std::vector<std::string_view>& fields, std::size_t maxBody);

/** Appends that frame to `out`, the fields copied once, straight into it;
    false, with `out` unchanged, where encodedSize gives nothing. */
bool appendEncoded (std::string& out, MessageType type, const std::vector<std::string_view>& fields, std::size_t maxBody);

/** Appends all of a frame but its last field's bytes: the header, the
    leading fields and the last field's length. The caller sends those bytes
    right after (a resource answer's body goes out from where it lies). False,
    with `out` unchanged, where the whole frame would not be encoded. */
bool appendEncodedHead (std::string& out, MessageType type, const std::vector<std::string_view>& leadingFields,
                        std::size_t lastFieldSize, std::size_t maxBody);

/** Reads frames out of a byte stream that arrives in pieces of any size.
    Once a malformed frame is seen, the reader stays failed: the stream can no
    longer be trusted to be in step. */
class FrameReader
{
public:
    explicit FrameReader (std::size_t maxBodyToAccept) : maxBody (maxBodyToAccept) {}

    enum class Status
    {
        frame,     // a frame was read into the argument
        needMore,  // wait for more bytes
        malformed  // unknown type, oversized or inconsistent body
    };

    void append (const char* data, std::size_t size);
    Status next (Frame& frame);

    bool hasFailed() const noexcept { return failed; }

private:
    std::size_t maxBody;
    std::string buffer;
    std::size_t readPosition = 0;
    bool failed = false;

    Status fail();
};

/** Strict decimal text of an unsigned number: digits only, no sign, no
    spaces, no overflow. */
std::optional<std::uint64_t> parseUnsigned (const std::string& text);

} // namespace quill_ark::wire
