/*
 * Encodes typed messages as length-prefixed frames and rebuilds them from a byte stream. Both
 * directions take the field count from fieldCountFor. On the way out, bodySizeOf judges type,
 * count and size before a byte is appended. On the way in, FrameReader collects bytes through
 * append, and next is called repeatedly until it reports needMore. A malformed frame puts the
 * reader in a failed state that it does not leave.
 */
#include "WireFormat.h"

#include <algorithm>
#include <limits>

namespace quill_ark::wire
{

namespace
{
    // Shifts instead of copying memory, so the order does not depend on the machine: 258 is
    // written as the bytes 2, 1, 0, 0.
    void putUint32 (std::string& out, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((value >> (8 * i)) & 0xffu));
    }

    std::uint32_t getUint32 (const char* in)
    {
        std::uint32_t value = 0;

        // The step through unsigned char matters where char is signed: a byte of 0xff would
        // otherwise widen to 0xffffffff and overwrite the higher bytes.
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t> (static_cast<unsigned char> (in[i])) << (8 * i);

        return value;
    }

    bool splitFields (const char* body, std::size_t size, std::size_t expected, std::vector<std::string>& fields)
    {
        fields.clear();
        std::size_t position = 0;

        while (position < size)
        {
            // Guards the four-byte length read that follows, and refuses bytes left over once the
            // expected fields are filled.
            if (size - position < 4 || fields.size() == expected)
                return false;

            const auto length = static_cast<std::size_t> (getUint32 (body + position));
            position += 4;

            // Compared with what remains rather than by adding to position, so a huge length
            // cannot wrap around. A length of zero is valid and gives an empty field.
            if (length > size - position)
                return false;

            fields.emplace_back (body + position, length);
            position += length;
        }

        return fields.size() == expected;
    }
}

std::optional<std::size_t> fieldCountFor (std::uint32_t type)
{
    // The number may match no enumerator, in which case it falls through to the empty result. A
    // new message type needs a case here, or both encoding and reading refuse it.
    switch (static_cast<MessageType> (type))
    {
        case MessageType::init:              return 4;
        case MessageType::navigate:          return 1;
        case MessageType::emit:              return 2;
        case MessageType::resourceResponse:  return 4;
        case MessageType::setZoom:           return 1;
        case MessageType::ready:             return 1;
        case MessageType::pageEvent:         return 1;
        case MessageType::resourceRequest:   return 2;
        case MessageType::pageLoaded:        return 1;
        case MessageType::navigationRefused: return 1;
        case MessageType::failure:           return 1;
    }

    return std::nullopt;
}

namespace
{
    /** The body size of a frame of this type whose fields have these sizes,
        or nothing when it would exceed maxBody or the count is wrong. */
    std::optional<std::size_t> bodySizeOf (MessageType type, const std::vector<std::size_t>& fieldSizes, std::size_t maxBody)
    {
        const auto expected = fieldCountFor (static_cast<std::uint32_t> (type));

        if (! expected.has_value() || *expected != fieldSizes.size())
            return std::nullopt;

        // The header stores the body length in 32 bits, so that bounds the limit even when maxBody
        // is larger.
        const auto limit = std::min<std::size_t> (maxBody, std::numeric_limits<std::uint32_t>::max());
        std::size_t bodySize = 0;

        for (const auto size : fieldSizes)
        {
            // Tests by subtraction so the sum cannot overflow. With a limit of 20 and 10 bytes
            // counted, a 6-byte field fits exactly (10 + 4 + 6) and a 7-byte field is refused.
            if (size > limit - 4 || bodySize > limit - 4 - size)
                return std::nullopt;

            bodySize += 4 + size;
        }

        return bodySize;
    }

    std::vector<std::size_t> sizesOf (const std::vector<std::string_view>& fields)
    {
        std::vector<std::size_t> sizes;
        // The spare slot is for the last field's size, which appendEncodedHead adds.
        sizes.reserve (fields.size() + 1);

        for (const auto& field : fields)
            sizes.push_back (field.size());

        return sizes;
    }

    void appendFields (std::string& out, const std::vector<std::string_view>& fields)
    {
        for (const auto& field : fields)
        {
            putUint32 (out, static_cast<std::uint32_t> (field.size()));
            out.append (field.data(), field.size());
        }
    }
}

std::optional<std::size_t> encodedSize (MessageType type, const std::vector<std::string_view>& fields, std::size_t maxBody)
{
    if (const auto body = bodySizeOf (type, sizesOf (fields), maxBody))
        return headerSize + *body;

    return std::nullopt;
}

bool appendEncoded (std::string& out, MessageType type, const std::vector<std::string_view>& fields, std::size_t maxBody)
{
    const auto body = bodySizeOf (type, sizesOf (fields), maxBody);

    if (! body.has_value())
        return false;

    out.reserve (out.size() + headerSize + *body);
    putUint32 (out, static_cast<std::uint32_t> (type));
    putUint32 (out, static_cast<std::uint32_t> (*body));
    appendFields (out, fields);
    return true;
}

bool appendEncodedHead (std::string& out, MessageType type, const std::vector<std::string_view>& leadingFields,
                        std::size_t lastFieldSize, std::size_t maxBody)
{
    auto sizes = sizesOf (leadingFields);
    sizes.push_back (lastFieldSize);
    const auto body = bodySizeOf (type, sizes, maxBody);

    if (! body.has_value())
        return false;

    putUint32 (out, static_cast<std::uint32_t> (type));
    // Counts the last field too, although its bytes are not appended here. Leading fields of 1, 3
    // and 9 bytes with a last field of 1000 give a body of 1029; out grows by 37 bytes, and the
    // caller owes exactly 1000 more.
    putUint32 (out, static_cast<std::uint32_t> (*body));
    appendFields (out, leadingFields);
    putUint32 (out, static_cast<std::uint32_t> (lastFieldSize));
    return true;
}

std::optional<std::string> encode (const Frame& frame, std::size_t maxBody)
{
    // Views into the frame's own strings, so the field bytes are copied only once, into out.
    const std::vector<std::string_view> fields (frame.fields.begin(), frame.fields.end());
    std::string out;

    if (! appendEncoded (out, frame.type, fields, maxBody))
        return std::nullopt;

    return out;
}

void FrameReader::append (const char* data, std::size_t size)
{
    if (failed)
        return;

    // Drop what was already read before growing, so a long session does not
    // keep every frame it ever received.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
    }
    else if (readPosition > (std::size_t { 1 } << 20))
    {
        // Erasing moves the unread tail to the front, so it waits until more than 1 MiB has been
        // consumed.
        buffer.erase (0, readPosition);
        readPosition = 0;
    }

    buffer.append (data, size);
}

FrameReader::Status FrameReader::next (Frame& frame)
{
    if (failed)
        return Status::malformed;

    const auto available = buffer.size() - readPosition;

    if (available < headerSize)
        return Status::needMore;

    const auto* header = buffer.data() + readPosition;
    const auto type = getUint32 (header);
    const auto bodySize = static_cast<std::size_t> (getUint32 (header + 4));
    const auto expected = fieldCountFor (type);

    // Judged on the header alone, so a hostile length never makes us wait
    // for (or allocate) gigabytes.
    if (! expected.has_value() || bodySize > maxBody)
        return fail();

    // Nothing is consumed yet, so the next call reads the same header again once more bytes have
    // arrived.
    if (available - headerSize < bodySize)
        return Status::needMore;

    // Fills the caller's frame directly, so after a malformed result its fields may be partly
    // replaced while its type is still the old one.
    if (! splitFields (header + headerSize, bodySize, *expected, frame.fields))
        return fail();

    frame.type = static_cast<MessageType> (type);
    readPosition += headerSize + bodySize;
    return Status::frame;
}

FrameReader::Status FrameReader::fail()
{
    failed = true;
    buffer.clear();
    // Clearing alone may keep the capacity; this asks for the memory back, as append ignores all
    // further data.
    buffer.shrink_to_fit();
    readPosition = 0;
    return Status::malformed;
}

std::optional<std::uint64_t> parseUnsigned (const std::string& text)
{
    // The largest 64-bit value has 20 digits. Leading zeros count towards that length.
    if (text.empty() || text.size() > 20)
        return std::nullopt;

    std::uint64_t value = 0;

    for (const auto c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        const auto digit = static_cast<std::uint64_t> (c - '0');

        // Tested before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161 a final 5 gives exactly the maximum, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;

        value = value * 10 + digit;
    }

    return value;
}

} // namespace quill_ark::wire
