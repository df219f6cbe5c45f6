/*
 * Checks the framing of messages on the helper's stream in both directions: encode turns a type
 * and its fields into bytes, and a FrameReader is fed bytes with append and asked for frames with
 * next. The header and field helpers build the same layout by hand, so encode is compared with
 * something other than itself, and the reader can be given frames that encode would refuse. Both
 * sides take a cap on the body, and several tests sit right at that edge.
 */
#include <plugin/webview/WireFormat.h>

#include <gtest/gtest.h>

using namespace quill_ark::wire;

namespace
{
    // A refused encoding is recorded as a failure and gives an empty string, so the calling test
    // carries on instead of reading an empty optional.
    std::string encoded (MessageType type, std::vector<std::string> fields, std::size_t maxBody = maxBodyToHelper)
    {
        auto bytes = encode ({ type, std::move (fields) }, maxBody);
        EXPECT_TRUE (bytes.has_value());
        return bytes.value_or ("");
    }

    // Writes each number as four bytes, lowest first, whatever the byte order of the host: header
    // (2, 6) is 02 00 00 00 06 00 00 00.
    std::string header (std::uint32_t type, std::uint32_t length)
    {
        std::string out;

        for (auto value : { type, length })
            for (int i = 0; i < 4; ++i)
                out.push_back (static_cast<char> ((value >> (8 * i)) & 0xffu));

        return out;
    }

    // The length prefix is borrowed from the first half of a header, so field ("ab") is 02 00 00
    // 00 followed by the two letters.
    std::string field (const std::string& text)
    {
        return header (static_cast<std::uint32_t> (text.size()), 0).substr (0, 4) + text;
    }
}

TEST (WireFormat, AFrameSurvivesTheRoundTripWithBinaryAndEmptyFields)
{
    // The length is given because the text holds zero bytes, where a plain C string would end.
    const std::string binary ("\0\xff\x01 zero\0inside", 15);
    const auto bytes = encoded (MessageType::resourceResponse, { "17", "200", "", binary });

    FrameReader reader (maxBodyToHelper);
    reader.append (bytes.data(), bytes.size());

    Frame frame;
    ASSERT_EQ (reader.next (frame), FrameReader::Status::frame);
    EXPECT_EQ (frame.type, MessageType::resourceResponse);
    EXPECT_EQ (frame.fields, (std::vector<std::string> { "17", "200", "", binary }));
    EXPECT_EQ (reader.next (frame), FrameReader::Status::needMore);
}

TEST (WireFormat, TheHeaderIsLittleEndianTypeThenBodyLength)
{
    const auto bytes = encoded (MessageType::navigate, { "ab" });
    // Six is the four-byte prefix plus two bytes of text: the length covers the body and leaves
    // out the eight bytes of the header.
    EXPECT_EQ (bytes, header (2, 6) + field ("ab"));
}

TEST (WireFormat, FramesArrivingOneByteAtATimeAreReadInOrder)
{
    const auto bytes = encoded (MessageType::emit, { "clips", "{\"a\":1}" })
                     + encoded (MessageType::setZoom, { "1500" })
                     + encoded (MessageType::navigate, { "juce://juce.backend/" });

    FrameReader reader (maxBodyToHelper);
    std::vector<Frame> frames;
    Frame frame;

    for (const auto c : bytes)
    {
        reader.append (&c, 1);

        // Drained after every byte, so the reader is mostly asked with part of a header or body in
        // hand and has to keep it until the rest arrives.
        while (reader.next (frame) == FrameReader::Status::frame)
            frames.push_back (frame);
    }

    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[0].fields[1], "{\"a\":1}");
    EXPECT_EQ (frames[1].type, MessageType::setZoom);
    EXPECT_EQ (frames[2].fields[0], "juce://juce.backend/");
}

TEST (WireFormat, EncodingRefusesAWrongFieldCountAnUnknownTypeAndAnOversizedBody)
{
    EXPECT_FALSE (encode ({ MessageType::emit, { "only a name" } }, maxBodyToHelper).has_value());
    EXPECT_FALSE (encode ({ static_cast<MessageType> (999), { "x" } }, maxBodyToHelper).has_value());
    // With its prefix the first text makes a body of 104 bytes against a cap of 64; the second
    // makes exactly 64 and fits.
    EXPECT_FALSE (encode ({ MessageType::pageEvent, { std::string (100, 'x') } }, 64).has_value());
    EXPECT_TRUE (encode ({ MessageType::pageEvent, { std::string (60, 'x') } }, 64).has_value());
}

TEST (WireFormat, MalformedFramesFailTheReaderForGood)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };

    // Apart from the two oversized cases, which stop at the header, each body is as long as its
    // header says, so the reader has a whole frame and no reason to answer needMore. In the case
    // with 50, the six-byte body is a prefix claiming fifty bytes with two bytes of text behind
    // it.
    const std::vector<Case> cases {
        { "unknown type", header (77, 5) + field ("x") },
        { "type of zero", header (0, 0) },
        { "body larger than the cap", header (102, 1024 + 1) },
        { "a hostile 4 GB length", header (102, 0xffffffffu) },
        { "field longer than the body", header (102, 6) + header (50, 0).substr (0, 4) + "ab" },
        { "too few fields", header (3, 5) + field ("x") },
        { "too many fields", header (2, 10) + field ("a") + field ("b") },
        { "trailing bytes after the fields", header (2, 7) + field ("ab") + "z" },
        { "a field length cut short", header (2, 3) + std::string ("\x01\x00\x00", 3) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FrameReader reader (1024);
        reader.append (c.bytes.data(), c.bytes.size());

        Frame frame;
        EXPECT_EQ (reader.next (frame), FrameReader::Status::malformed);
        // The failure has to stick: frames carry no start marker, so after a bad one there is no
        // telling where the next begins.
        EXPECT_TRUE (reader.hasFailed());

        // Nothing that follows is trusted, even a valid frame.
        const auto valid = encoded (MessageType::setZoom, { "1000" });
        reader.append (valid.data(), valid.size());
        EXPECT_EQ (reader.next (frame), FrameReader::Status::malformed);
    }
}

TEST (WireFormat, AnOversizedHeaderFailsBeforeItsBodyArrives)
{
    FrameReader reader (maxBodyFromHelper);
    const auto bytes = header (102, static_cast<std::uint32_t> (maxBodyFromHelper + 1));
    reader.append (bytes.data(), bytes.size());

    Frame frame;
    // needMore would be wrong here, as waiting for the announced body means holding more than the
    // cap allows.
    EXPECT_EQ (reader.next (frame), FrameReader::Status::malformed);
}

TEST (WireFormat, ABodyExactlyAtTheCapIsAccepted)
{
    const std::size_t cap = 4096;
    const auto bytes = encoded (MessageType::pageEvent, { std::string (cap - 4, 'p') }, cap);

    FrameReader reader (cap);
    reader.append (bytes.data(), bytes.size());

    Frame frame;
    ASSERT_EQ (reader.next (frame), FrameReader::Status::frame);
    EXPECT_EQ (frame.fields[0].size(), cap - 4);
}

TEST (WireFormat, EncodingRefusesAFieldThatOnlyItsLengthPrefixPushesOverTheCap)
{
    const std::size_t cap = 64;

    // Texts of 61 to 64 bytes would fit by themselves; the prefix brings their bodies to 65 to 68.
    for (std::size_t size = cap - 3; size <= cap; ++size)
        EXPECT_FALSE (encode ({ MessageType::pageEvent, { std::string (size, 'x') } }, cap).has_value()) << size;

    EXPECT_TRUE (encode ({ MessageType::pageEvent, { std::string (cap - 4, 'x') } }, cap).has_value());
    // Every field's prefix counts: 5 bytes for "a" and 62 for the other make 67, which is refused,
    // while 5 and 59 make exactly 64.
    EXPECT_FALSE (encode ({ MessageType::emit, { "a", std::string (cap - 6, 'x') } }, cap).has_value());
    EXPECT_TRUE (encode ({ MessageType::emit, { "a", std::string (cap - 9, 'x') } }, cap).has_value());
}

TEST (WireFormat, NumbersAreStrictDecimalText)
{
    // The largest 64-bit value is read, and one more gives nothing rather than wrapping to 0. The
    // signs, the leading space and the trailing characters are all things strtoull would let
    // through.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases {
        { "0", 0 },
        { "1500", 1500 },
        { "18446744073709551615", 18446744073709551615ull },
        { "18446744073709551616", std::nullopt },
        { "", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { " 1", std::nullopt },
        { "1.5", std::nullopt },
        { "12a", std::nullopt },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseUnsigned (text), expected) << "'" << text << "'";
}
