#include "foundation/XmlReader.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <new>

using namespace quill_ark;

namespace
{
/** Notes each call it gets, and throws (out of memory) in the one named. */
class ThrowingReader final : public xml::Reader
{
public:
    explicit ThrowingReader (juce::String call) : throwIn (std::move (call)) {}

    juce::StringArray calls;

private:
    void startElement (int, const char* name, const char**) override { note ("start " + juce::String (name)); }
    void endElement (int depth) override { note ("end " + juce::String (depth)); }
    void text (const char* data, int length) override { note ("text " + juce::String::fromUTF8 (data, length)); }

    void note (const juce::String& call)
    {
        calls.add (call);

        if (call == throwIn)
            throw std::bad_alloc();
    }

    juce::String throwIn;
};
} // namespace

// expat is a C library: an exception must never unwind through its frames.
TEST (XmlReader, AnExceptionInAReadersCallStopsTheReadingThereAndRefusesTheTextAsFailed)
{
    struct Case
    {
        const char* throwIn;
        const char* calls;
    };

    // After a stop expat still reports the end of an empty element: it goes
    // no further either.
    const Case cases[] = {
        { "start a", "start root,text t,start a" },
        { "text t", "start root,text t" },
        { "end 2", "start root,text t,start a,end 2" },
        { "end 1", "start root,text t,start a,end 2,start b,text u,end 2,end 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.throwIn);
        const quill_ark::testing::LogCapture log (log::error);
        ThrowingReader reader (c.throwIn);

        EXPECT_EQ (reader.read ("<root>t<a/><b>u</b></root>"), xml::Refusal::failed);
        EXPECT_EQ (reader.calls.joinIntoString (","), c.calls);
        EXPECT_EQ (log.count ("reading XML text failed: std::bad_alloc"), 1) << log.text();
    }

    // The same reader reads a text through when nothing throws.
    ThrowingReader reader ("never");
    EXPECT_EQ (reader.read ("<root>t<a/></root>"), std::nullopt);
    EXPECT_EQ (reader.calls.joinIntoString (","), "start root,text t,start a,end 2,end 1");
}
