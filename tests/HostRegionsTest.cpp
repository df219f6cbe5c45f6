#include <workspace/HostRegions.h>

#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    struct Case
    {
        const char* name;
        /** {file} stands for the path of a real file. */
        const char* xml;
        double tempo;
        int regions;
        juce::int64 start, end;
        double seconds;
        /** A part of the log's warning, or empty for none expected. */
        const char* warning;
    };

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
        { "numbers as hosts write them", R"(<vst-xml><region><filename>{file}</filename><start>  +12abc</start><end>-</end></region>
              <region><filename>{file}</filename><start>x</start><end> 7.9</end></region></vst-xml>)",
              120.0, 1, 0, 7, 0.0, "ignored region with no usable filename or range" },
    };
}

TEST (HostRegions, Table)
{
    TemporaryFolder folder;
    const auto file = folder / "take 1.wav";
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log (log::debug);
        const auto xml = juce::String (c.xml).replace ("{file}", file.getFullPathName());
        const auto regions = host_regions::parse (xml, c.tempo);

        ASSERT_EQ ((int) regions.size(), c.regions);

        if (c.regions == 1)
        {
            EXPECT_EQ (regions[0].file, file);
            EXPECT_EQ (regions[0].start, c.start);
            EXPECT_EQ (regions[0].end, c.end);
            EXPECT_DOUBLE_EQ (regions[0].timelineSeconds, c.seconds);
        }

        if (juce::String (c.warning).isNotEmpty())
            EXPECT_TRUE (log.contains (c.warning)) << log.text();
        else
            EXPECT_FALSE (log.contains ("WARN")) << log.text();
    }
}

TEST (HostRegions, TooLargeOrTooManyAreBounded)
{
    TemporaryFolder folder;
    const auto file = folder / "a.wav";
    ASSERT_TRUE (file.replaceWithText ("RIFF"));
    const auto region = "<region><filename>" + file.getFullPathName() + "</filename><end>10</end></region>";

    juce::String many ("<vst-xml>");
    for (int i = 0; i < host_regions::maxRegions + 5; ++i)
        many << region;
    many << "</vst-xml>";
    EXPECT_EQ ((int) host_regions::parse (many, 120.0).size(), host_regions::maxRegions);

    auto huge = "<vst-xml>" + region + "<pad>" + juce::String::repeatedString ("x", (int) host_regions::maxTextBytes)
                + "</pad></vst-xml>";
    EXPECT_TRUE (host_regions::parse (huge, 120.0).empty());
}

TEST (HostRegions, OnlyTextsWithTheThreeMarkersLookLikeRegions)
{
    EXPECT_TRUE (host_regions::looksLikeHostRegions ("<vst-xml><region><filename>/a</filename></region></vst-xml>"));
    EXPECT_FALSE (host_regions::looksLikeHostRegions ("<vst-xml><region><FileName>/a</FileName></region></vst-xml>"));
    EXPECT_FALSE (host_regions::looksLikeHostRegions ("just text"));
}
