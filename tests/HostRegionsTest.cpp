/*
 * Hands vst-xml drops, as text, to host_regions::parse and checks both of its results: the regions
 * returned and the warnings logged. A table covers ranges, positions and refusals; the later tests
 * cover the limits on size, count, nesting and file name length. A region counts only if its
 * filename is the absolute path of a regular file, so tests that expect one create a file in a
 * temporary folder and write its path into the XML.
 */
#include <workspace/HostRegions.h>

#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    // One drop and what parse should make of it. The start, end and seconds are compared only when
    // regions is 1; rows that expect 0 fill them with zeros.
    struct Case
    {
        const char* name;
        /** {file} stands for the path of a real file. */
        const char* xml;
        // Quarter notes become seconds at 60 / tempo each: 8 at 120 bpm give 4.0, as do 4 at 60
        // bpm. With 0.0, the host reported no tempo; the region is kept and its position is 0.0.
        double tempo;
        int regions;
        juce::int64 start, end;
        double seconds;
        /** A part of the log's warning, or empty for none expected. */
        const char* warning;
    };

    /** The warning is in the log, or, when empty, no warning is. */
    void expectWarning (const LogCapture& log, const char* warning)
    {
        if (juce::String (warning).isNotEmpty())
            EXPECT_TRUE (log.contains (warning)) << log.text();
        else
            EXPECT_FALSE (log.contains ("WARN")) << log.text();
    }

    // Some results need working out. The references &#x31;&#50; decode to 12 and 1&#48;0 to 100.
    // In 1<i>2</i> the nested text is joined on, giving 12, and the quarterNotes position is
    // ignored because the seconds one comes first. In the last row the first region is refused for
    // its end of "-"; in the second, x counts as 0 and 7.9 is cut to 7, which leaves one region
    // from 0 to 7.
    const Case cases[] = {
        { "quarter notes at 120 bpm", R"(<vst-xml><region><filename>{file}</filename><start>0</start><end>44100</end>
              <projectTime domain="quarterNotes">8</projectTime></region></vst-xml>)", 120.0, 1, 0, 44100, 4.0, "" },
        { "tag names in any case", R"(<VST-XML><Region><FileName> {file} </FileName><START>10</START><End>20</End>
              <PROJECTTIME domain="QUARTERNOTES">4</PROJECTTIME></Region></VST-XML>)", 60.0, 1, 10, 20, 4.0, "" },
        { "no end", R"(<vst-xml><region><filename>{file}</filename><start>0</start></region></vst-xml>)",
              120.0, 0, 0, 0, 0.0, "ignored region with no usable filename or range" },
        { "seconds domain", R"(<vst-xml><region><filename>{file}</filename><start>0</start><end>100</end>
              <projectTime domain="seconds">8</projectTime></region></vst-xml>)", 120.0, 1, 0, 100, 0.0,
              "region projectTime in unhandled domain \"seconds\" - ignoring the position" },
        { "position that is no number", R"(<vst-xml><region><filename>{file}</filename><end>100</end>
              <projectTime domain="quarterNotes">8 bars</projectTime></region></vst-xml>)", 120.0, 1, 0, 100, 0.0,
              "region projectTime \"8 bars\" is not a number - ignoring it" },
        { "no host tempo", R"(<vst-xml><region><filename>{file}</filename><end>100</end>
              <projectTime domain="quarterNotes">8</projectTime></region></vst-xml>)", 0.0, 1, 0, 100, 0.0,
              "host has reported no tempo" },
        { "no region", R"(<vst-xml><other/></vst-xml>)", 120.0, 0, 0, 0, 0.0,
              "vst-xml drop carried no <region> of its own - nothing added" },
        { "wrong root", R"(<project><region><filename>{file}</filename><end>100</end></region></project>)",
              120.0, 0, 0, 0, 0.0, "" },
        { "a document type", R"(<?xml version="1.0"?><!DOCTYPE vst-xml [<!ENTITY a "aaaaaaaaaa">]>
              <vst-xml><region><filename>{file}</filename><end>100</end></region></vst-xml>)", 120.0, 0, 0, 0, 0.0,
              "declares a document type" },
        { "a relative file name", R"(<vst-xml><region><filename>take.wav</filename><end>100</end></region></vst-xml>)",
              120.0, 0, 0, 0, 0.0, "not an absolute path to a regular file" },
        { "a folder as file", R"(<vst-xml><region><filename>/tmp</filename><end>100</end></region></vst-xml>)",
              120.0, 0, 0, 0, 0.0, "not an absolute path to a regular file" },
        { "start not below end", R"(<vst-xml><region><filename>{file}</filename><start>50</start><end>50</end></region></vst-xml>)",
              120.0, 0, 0, 0, 0.0, "ignored region with no usable filename or range" },
        { "an entity declaration without a document type", R"(<!ENTITY a "x"><vst-xml><region><filename>{file}</filename>
              <end>100</end></region></vst-xml>)", 120.0, 0, 0, 0, 0.0, "" },
        { "a processing instruction and text between regions", R"(<?xml version="1.0" encoding="ISO-8859-1"?>
              <vst-xml><?x?>x<region><filename>{file}</filename><start>5</start><end>9</end></region><?x?>x</vst-xml>)",
              120.0, 1, 5, 9, 0.0, "" },
        { "character references and CDATA in the text", R"(<vst-xml><region><filename><![CDATA[{file}]]></filename>
              <start>&#x31;&#50;</start><end>1&#48;0</end></region></vst-xml>)", 120.0, 1, 12, 100, 0.0, "" },
        { "the first child of a name counts, with text from deeper down", R"(<vst-xml><region><filename><b>{file}</b></filename>
              <filename>/tmp</filename><start>1<i>2</i></start><end>40</end><projectTime domain="seconds">1</projectTime>
              <projectTime domain="quarterNotes">8</projectTime></region></vst-xml>)", 120.0, 1, 12, 40, 0.0,
              "unhandled domain \"seconds\"" },
        { "an exponent too long for any number", R"(<vst-xml><region><filename>{file}</filename><end>100</end>
              <projectTime domain="quarterNotes">1e99999999999999999999</projectTime></region></vst-xml>)",
              120.0, 1, 0, 100, 0.0, "region projectTime \"1e99999999999999999999\" is not a number - ignoring it" },
        { "numbers as hosts write them", R"(<vst-xml><region><filename>{file}</filename><start>  +12abc</start><end>-</end></region>
              <region><filename>{file}</filename><start>x</start><end> 7.9</end></region></vst-xml>)",
              120.0, 1, 0, 7, 0.0, "ignored region with no usable filename or range" },
    };
}

TEST (HostRegions, Table)
{
    TemporaryFolder folder;
    const auto file = folder / "take 1.wav";
    // Four bytes are enough: parse needs the file to exist, not to hold audio.
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Made anew for each row, so that a warning from one row cannot satisfy or fail the next.
        LogCapture log (log::debug);
        const auto xml = juce::String (c.xml).replace ("{file}", file.getFullPathName());
        const auto regions = host_regions::parse (xml, c.tempo);

        // Fatal because regions[0] is read below; a wrong count therefore also ends the loop, and
        // later rows do not run.
        ASSERT_EQ ((int) regions.size(), c.regions);

        if (c.regions == 1)
        {
            EXPECT_EQ (regions[0].file, file);
            EXPECT_EQ (regions[0].start, c.start);
            EXPECT_EQ (regions[0].end, c.end);
            EXPECT_DOUBLE_EQ (regions[0].timelineSeconds, c.seconds);
        }

        expectWarning (log, c.warning);
    }
}

/** A real file for regions to name. */
struct HostRegionFile : ::testing::Test
{
    TemporaryFolder folder;
    juce::File file = folder / "a.wav";

    // A failed write is fatal here, which keeps the test body from running without its file.
    void SetUp() override { ASSERT_TRUE (file.replaceWithText ("RIFF")); }

    /** A region naming the file, with more elements after its filename. */
    juce::String region (const char* more) const
    {
        // The path goes in unescaped, so the temporary folder's path must hold no & or <.
        return "<region><filename>" + file.getFullPathName() + "</filename>" + more + "</region>";
    }
};

TEST_F (HostRegionFile, TooLargeOrTooManyAreBounded)
{
    const auto region = this->region ("<end>10</end>");

    juce::String many ("<vst-xml>");
    // Five more than the limit: the surplus is dropped, but the drop itself is not refused.
    for (int i = 0; i < host_regions::maxRegions + 5; ++i)
        many << region;
    many << "</vst-xml>";
    EXPECT_EQ ((int) host_regions::parse (many, 120.0).size(), host_regions::maxRegions);

    // The padding alone is maxTextBytes long, so the tags push the text over the limit. The valid
    // region in front shows that such a text is refused whole, not cut short.
    auto huge = "<vst-xml>" + region + "<pad>" + juce::String::repeatedString ("x", (int) host_regions::maxTextBytes)
                + "</pad></vst-xml>";
    EXPECT_TRUE (host_regions::parse (huge, 120.0).empty());
}

// This check is case sensitive, while parse takes tag names in any case, as a row of the table
// shows.
TEST (HostRegions, OnlyTextsWithTheThreeMarkersLookLikeRegions)
{
    EXPECT_TRUE (host_regions::looksLikeHostRegions ("<vst-xml><region><filename>/a</filename></region></vst-xml>"));
    EXPECT_FALSE (host_regions::looksLikeHostRegions ("<vst-xml><region><FileName>/a</FileName></region></vst-xml>"));
    EXPECT_FALSE (host_regions::looksLikeHostRegions ("just text"));
}

TEST (HostRegions, HostileTextsEndInARefusal)
{
    const auto hostile = juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile");

    // Two fixtures that hung or read past the text in JUCE's XML reader,
    // and elements nested 100,000 deep (300 KB, well under the size limit),
    // which overflowed its stack.
    struct Case
    {
        const char* name;
        juce::String text;
        const char* warning;
    };

    const Case cases[] = {
        { "a processing instruction followed by text", hostile.getChildFile ("vst-xml-pi-then-text-hang.xml").loadFileAsString(), "" },
        { "an unterminated character reference", hostile.getChildFile ("vst-xml-unterminated-charref.xml").loadFileAsString(), "" },
        { "the shortest hang", "<a><?x?>x", "" },
        { "100,000 nested elements",
          "<vst-xml><region><filename>/tmp/a.wav</filename><end>9</end></region>"
              + juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000) + "</vst-xml>",
          "region drop nests elements more than 64 deep - ignoring it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // loadFileAsString gives an empty string for a file it cannot read. Without this check a
        // missing fixture would yield no regions and pass.
        ASSERT_TRUE (c.text.isNotEmpty());
        LogCapture log (log::debug);

        // Returning at all is part of the test: a hang or a stack overflow would stop the run
        // here.
        EXPECT_TRUE (host_regions::parse (c.text, 120.0).empty());

        expectWarning (log, c.warning);
    }
}

using HostileHostRegions = HostRegionFile;

// juce::File takes time quadratic in a run of slashes: a drop like the
// second held the message thread for minutes. No path the system opens is
// that long, so neither names a file.
TEST_F (HostileHostRegions, AFileNameLongerThanAnyPathIsRefusedPromptly)
{
    const auto path = file.getFullPathName();
    // Extra leading slashes still lead to the same file on POSIX systems, so the length is what
    // gets these names refused. The second run of slashes stops 200 short of maxTextBytes: the
    // tags take 70 characters, which leaves 130 for the path before the size limit would be
    // passed.
    const juce::String names[] = {
        juce::String::repeatedString ("/", 5000) + path,
        juce::String::repeatedString ("/", (int) host_regions::maxTextBytes - 200) + path,
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.length());
        LogCapture log (log::warn);

        EXPECT_TRUE (host_regions::parse ("<vst-xml><region><filename>" + name + "</filename><end>10</end></region></vst-xml>", 120.0).empty());
        // Shows which check refused the name; an empty result alone could also come from the size
        // limit.
        EXPECT_TRUE (log.contains ("ignored region whose filename is not an absolute path to a regular file")) << log.text();
    }

    // The same file under its own name is taken.
    EXPECT_EQ (host_regions::parse ("<vst-xml>" + region ("<end>10</end>") + "</vst-xml>", 120.0).size(), 1u);
}

TEST_F (HostRegionFile, TheLogShowsARegionAsTheHostWroteIt)
{
    // The single quotes and the unknown element show that the log quotes the source text, not a
    // rewritten form of it.
    const auto region = this->region ("<end a='1'>10</end><x/>");

    LogCapture log (log::debug);
    // The empty second region names no file and adds nothing, hence one; it is logged all the
    // same.
    ASSERT_EQ (host_regions::parse ("<vst-xml>\n" + region + "<region/></vst-xml>", 120.0).size(), 1u);
    // The host's text stays on the line: its line break is shown escaped.
    EXPECT_TRUE (log.contains ("region from host\\n" + region)) << log.text();
    EXPECT_TRUE (log.contains ("region from host\\n<region/>")) << log.text();
}
