#include "JsonParse.h"
#include "DecimalNumber.h"
#include "Log.h"

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quill_ark::json
{
namespace
{
    /** The UTF-8 bytes a juce::String holds, where it holds them. */
    std::string_view bytesOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    struct Refused
    {
        Outcome outcome;
        /** Of a reading stopped midway: what it read, given back unfreed. */
        std::vector<Member> members = {};
    };

    bool isHighSurrogate (juce::juce_wchar c) noexcept { return c >= 0xd800 && c <= 0xdbff; }
    bool isLowSurrogate (juce::juce_wchar c) noexcept { return c >= 0xdc00 && c <= 0xdfff; }
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    /** A recursive-descent reader of one JSON value. Failures throw Refused,
        which read() turns into its outcome. */
    class Reader
    {
    public:
        Reader (juce::String::CharPointerType text, int maxDepth, int maxNames)
            : position (text), depthLeft (maxDepth), maxKeyNames ((size_t) juce::jmax (0, maxNames))
        {
        }

        juce::var readTopLevel()
        {
            skipWhitespace();

            if (position.isEmpty())
                throw Refused { Outcome::empty };

            const auto c = position.getAndAdvance();

            if (c == '{')
                return readObject();

            if (c == '[')
                return readArray();

            throw Refused { Outcome::invalid };
        }

        /** The top level's members, which must be those of an object; their
            names stay plain text. */
        std::vector<Member> readTopLevelMembers (size_t maxMembers, const std::function<bool()>& stop)
        {
            skipWhitespace();

            if (position.isEmpty())
                throw Refused { Outcome::empty };

            if (! takeIf ('{'))
                throw Refused { Outcome::invalid };

            std::vector<Member> members;
            // The names' own bytes are the keys (a juce::String keeps its
            // text where it is), and the table lives in a few large blocks:
            // a hundred thousand names are freed at once.
            std::pmr::monotonic_buffer_resource blocks;
            std::pmr::unordered_map<std::string_view, size_t> places (&blocks);

            readMembers ([&] (const juce::String& name)
            {
                const auto known = places.find (bytesOf (name));

                if (known == places.end() && members.size() >= maxMembers)
                    throw Refused { Outcome::tooManyKeys };

                if (stop != nullptr && members.size() % 1024 == 1023 && stop())
                    throw Refused { Outcome::stopped, std::move (members) };

                auto value = readValue();

                if (known != places.end())
                    members[known->second].second = std::move (value);
                else
                {
                    members.emplace_back (name, std::move (value));
                    places.emplace (bytesOf (members.back().first), members.size() - 1);
                }
            });

            return members;
        }

    private:
        juce::String::CharPointerType position;
        int depthLeft;
        size_t maxKeyNames;
        /** Every key name of the text so far. JUCE pools the text of each
            name process-wide in a sorted array, so every new name costs a
            move of all the names after it: only maxKeyNames of them are made. */
        std::unordered_map<std::string, juce::Identifier> names;

        [[noreturn]] static void fail() { throw Refused { Outcome::invalid }; }

        void skipWhitespace() { position = position.findEndOfWhitespace(); }

        bool takeIf (juce::juce_wchar c)
        {
            if (*position != c)
                return false;

            ++position;
            return true;
        }

        void takeWord (const char* rest)
        {
            for (; *rest != 0; ++rest)
                if (! takeIf ((juce::juce_wchar) *rest))
                    fail();
        }

        /** Counts one level in for the life of an array or object. */
        struct Level
        {
            explicit Level (int& left) : depthLeft (left)
            {
                if (--depthLeft < 0)
                    throw Refused { Outcome::tooDeep };
            }

            ~Level() { ++depthLeft; }

            int& depthLeft;
        };

        juce::var readValue()
        {
            skipWhitespace();
            const auto start = position;

            switch (const auto c = position.getAndAdvance())
            {
                case '{':  return readObject();
                case '[':  return readArray();
                case '"':
                case '\'': return readString (c);
                case 't':  takeWord ("rue");  return true;
                case 'f':  takeWord ("alse"); return false;
                case 'n':  takeWord ("ull");  return {};

                case '-':
                    skipWhitespace();
                    return readNumber (position, true);

                default:
                    if (c >= '0' && c <= '9')
                        return readNumber (start, false);

                    fail();
            }
        }

        /** The object of the properties, in the order their keys first
            came. A JUCE object looks every new key up among all the keys
            before it, so it is built only once the count is known to be
            within the limit. */
        static juce::var makeObject (std::vector<juce::NamedValueSet::NamedValue>& properties)
        {
            auto* object = new juce::DynamicObject();
            juce::var result (object);

            for (auto& property : properties)
                object->setProperty (property.name, std::move (property.value));

            return result;
        }

        juce::Identifier keyNamed (const juce::String& name)
        {
            auto text = name.toStdString();

            if (const auto known = names.find (text); known != names.end())
                return known->second;

            if (names.size() >= maxKeyNames)
                throw Refused { Outcome::tooManyKeys };

            return names.emplace (std::move (text), juce::Identifier (name)).first->second;
        }

        /** The members of an object whose '{' was just taken, up to and
            with its '}': each key's text goes to member(), which reads the
            value. As in JUCE's parser, a comma may come before the '}'. */
        template <typename Member>
        void readMembers (Member&& member)
        {
            const Level level (depthLeft);

            for (;;)
            {
                skipWhitespace();

                if (takeIf ('}'))
                    return;

                if (! takeIf ('"'))
                    fail();

                const auto name = readString ('"');

                if (name.isEmpty())
                    fail();

                skipWhitespace();

                if (! takeIf (':'))
                    fail();

                member (name);
                skipWhitespace();

                if (takeIf (','))
                    continue;

                if (takeIf ('}'))
                    return;

                fail();
            }
        }

        juce::var readObject()
        {
            std::vector<juce::NamedValueSet::NamedValue> properties;
            // Where each key stands in properties, by its pooled text: a key
            // written again keeps its place and takes the later value.
            std::unordered_map<const void*, size_t> places;

            readMembers ([&] (const juce::String& name)
            {
                const auto key = keyNamed (name);
                auto value = readValue();
                const auto [place, isNew] = places.emplace (key.getCharPointer().getAddress(), properties.size());

                if (isNew)
                    properties.push_back ({ key, std::move (value) });
                else
                    properties[place->second].value = std::move (value);
            });

            return makeObject (properties);
        }

        juce::var readArray()
        {
            const Level level (depthLeft);
            juce::Array<juce::var> items;

            // As in JUCE's parser, a comma may come before the closing bracket.
            for (;;)
            {
                skipWhitespace();

                if (takeIf (']'))
                    return juce::var (std::move (items));

                items.add (readValue());
                skipWhitespace();

                if (takeIf (']'))
                    return juce::var (std::move (items));

                if (! takeIf (','))
                    fail();
            }
        }

        juce::juce_wchar readHexEscape()
        {
            juce::juce_wchar value = 0;

            for (int i = 0; i < 4; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue (position.getAndAdvance());

                if (digit < 0)
                    fail();

                value = (value << 4) + (juce::juce_wchar) digit;
            }

            return value;
        }

        /** A \u escape, joined with the low half that follows a high
            surrogate. */
        juce::juce_wchar readUnicodeEscape()
        {
            const auto first = readHexEscape();

            if (isLowSurrogate (first))
                return replacementCharacter;

            if (! isHighSurrogate (first))
                return first;

            auto next = position;

            if (next.getAndAdvance() == '\\' && next.getAndAdvance() == 'u')
            {
                const auto afterHigh = position;
                position = next;
                const auto second = readHexEscape();

                if (isLowSurrogate (second))
                    return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);

                position = afterHigh;
            }

            return replacementCharacter;
        }

        juce::String readString (juce::juce_wchar quote)
        {
            juce::MemoryOutputStream text (64);

            for (;;)
            {
                auto c = position.getAndAdvance();

                if (c == quote)
                    return text.toUTF8();

                if (c == '\\')
                {
                    switch (c = position.getAndAdvance())
                    {
                        case 'a': c = '\a'; break;
                        case 'b': c = '\b'; break;
                        case 'f': c = '\f'; break;
                        case 'n': c = '\n'; break;
                        case 'r': c = '\r'; break;
                        case 't': c = '\t'; break;
                        case 'u': c = readUnicodeEscape(); break;
                        default:  break; // any other character stands for itself
                    }
                }

                // The end of the text, or a NUL no juce::String can hold.
                if (c == 0)
                    fail();

                text.appendUTF8Char (c);
            }
        }

        /** Digits (with a '.' or exponent making a double) ending at
            whitespace, ',', '}', ']' or the end of the text. */
        juce::var readNumber (juce::String::CharPointerType start, bool negative)
        {
            if (! juce::CharacterFunctions::isDigit (*start))
                fail();

            auto p = start;
            juce::uint64 magnitude = 0;
            bool fitsInteger = true;

            while (juce::CharacterFunctions::isDigit (*p))
            {
                const auto digit = (juce::uint64) (p.getAndAdvance() - '0');

                if (magnitude > (std::numeric_limits<juce::uint64>::max() - digit) / 10)
                    fitsInteger = false;
                else
                    magnitude = magnitude * 10 + digit;
            }

            const auto next = *p;

            if (next == '.' || next == 'e' || next == 'E' || ! fitsInteger
                || magnitude > (juce::uint64) std::numeric_limits<juce::int64>::max())
            {
                const char* end = nullptr;
                const auto value = decimal::read (start.getAddress(), &end);
                position = juce::String::CharPointerType (end);
                return negative ? -value : value;
            }

            if (! (next == 0 || next == ',' || next == '}' || next == ']' || juce::CharacterFunctions::isWhitespace (next)))
                fail();

            position = p;
            const auto value = negative ? -(juce::int64) magnitude : (juce::int64) magnitude;

            if (magnitude < ((juce::uint64) 1 << 31))
                return (int) value;

            return value;
        }
    };
} // namespace

Parsed read (const juce::String& text, int maxDepth, int maxKeyNames)
{
    try
    {
        return { Reader (text.getCharPointer(), maxDepth, maxKeyNames).readTopLevel(), Outcome::parsed };
    }
    catch (const Refused& refused)
    {
        return { {}, refused.outcome };
    }
}

namespace
{
    /** One warning line for a text refused for its depth or its keys. */
    void logRefusal (Outcome outcome, const juce::String& text, const juce::String& what, int keyLimit)
    {
        const auto refusal = [&] () -> juce::String
        {
            switch (outcome)
            {
                case Outcome::tooDeep:     return "nested more than " + juce::String (maxNesting) + " levels deep";
                case Outcome::tooManyKeys: return "more than " + juce::String (keyLimit) + " different keys";
                case Outcome::parsed:
                case Outcome::empty:
                case Outcome::invalid:
                case Outcome::stopped:     break;
            }

            return {};
        }();

        if (refusal.isNotEmpty() && log::isEnabled (log::warn))
            log::write (log::warn, "json", "refused " + what + " of " + juce::String (text.getNumBytesAsUTF8()) + " bytes: " + refusal);
    }
} // namespace

Members readMembers (const juce::String& text, int maxMembers, int maxDepth, const std::function<bool()>& stop)
{
    try
    {
        return { Reader (text.getCharPointer(), maxDepth, maxKeys).readTopLevelMembers ((size_t) juce::jmax (0, maxMembers), stop), Outcome::parsed };
    }
    catch (Refused& refused)
    {
        return { std::move (refused.members), refused.outcome };
    }
}

Members parseMembers (const juce::String& text, const juce::String& what, int maxMembers, const std::function<bool()>& stop)
{
    auto parsed = readMembers (text, maxMembers, maxNesting, stop);
    logRefusal (parsed.outcome, text, what, maxMembers);
    return parsed;
}

juce::var parse (const juce::String& text, const juce::String& what)
{
    auto parsed = read (text);
    logRefusal (parsed.outcome, text, what, maxKeys);
    return parsed.value;
}

} // namespace quill_ark::json
