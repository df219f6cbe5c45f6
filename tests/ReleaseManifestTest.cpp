/*
 * Covers the reading of a release manifest and the handling of its version text. compareVersions
 * orders two versions, isPlainVersion decides which text may count as a version, and readManifest
 * turns parsed JSON into a release, dropping what it does not accept and recording that it did.
 */
#include "services/ReleaseManifest.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (ReleaseVersions, CompareByTheirNumericPieces)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order; // sign of compareVersions (a, b)
    };

    // Missing pieces count as 0, and text after "-" or "+" does not affect the order, so a
    // pre-release equals its release. "1..4" reads as 1, 0, 4 and is lower than 1.4.0.
    // 18446744073709551616 is 2 to the 64th, which would wrap to 0 in a 64-bit integer and compare
    // as lower.
    const std::vector<Case> cases {
        { "1.4.0", "1.5.0", -1 },
        { "1.4.0", "1.4.0", 0 },
        { "1.4.0", "1.4", 0 },
        { "1.4.0", "1.4.0+7", 0 },
        { "1.4.0", "1.10.0", -1 },
        { "1.4.0", "1.3.9", 1 },
        { "1.4.0", "2.0.0-beta.1", -1 },
        { "1.4.0", "1.4.0-rc.9", 0 },
        { "1.4.0", " 1.4.0 ", 0 },
        { "1.4.0", "1.4.0.0.0", 0 },
        { "1.4.0", "1.4.0.1", -1 },
        { "1.4.0", "1..4", 1 },        // the empty piece counts as 0
        { "1.4.0", "1.4x.0", 0 },      // a piece counts by its leading digits
        { "1.4.0", "v2", 1 },          // no leading digits: 0
        { "1.4.0", "01.004.000", 0 },
        // Runs far beyond 64 bits compare by length, then by their digits.
        { "1.4.0", "1.99999999999999999999999999999999999999.0", -1 },
        { "1.100000000000000000000000000000000000001", "1.100000000000000000000000000000000000000", 1 },
        { "1.18446744073709551616", "1.18446744073709551615", 1 },
        { "", "", 0 },
        { "", "0.0.1", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " vs " + c.b);
        const auto order = release::compareVersions (c.a, c.b);
        // Only the sign is compared, so compareVersions may return any positive or negative
        // number.
        EXPECT_EQ ((order > 0) - (order < 0), c.order);
        // Swapping the arguments must flip the sign, which also tests each row with the longer or
        // odder text first.
        const auto reverse = release::compareVersions (c.b, c.a);
        EXPECT_EQ ((reverse > 0) - (reverse < 0), -c.order);
    }
}

TEST (ReleaseVersions, OnlyPlainVersionTextIsTaken)
{
    for (const auto* v : { "1.5.0", "2.0.0-beta.1+build.7", "10" })
        EXPECT_TRUE (release::isPlainVersion (v)) << v;

    // Path, query, space, line break and percent characters are all refused, as is empty text.
    for (const auto* v : { "", "1.5.0/../../x", "1.5 .0", "1.5.0?a=b", "1.5.0\n[ERROR] forged", "1.5.0%2F" })
        EXPECT_FALSE (release::isPlainVersion (v)) << v;

    // Length matters too: 65 digits are refused although each character is allowed.
    EXPECT_FALSE (release::isPlainVersion (juce::String::repeatedString ("1", 65)));
}

TEST (ReleaseManifest, ManifestShapesGiveTheirRelease)
{
    struct Case
    {
        const char* document;
        const char* version;
        // Tells a version that was present but refused from one that was missing or not usable as
        // text; both leave version empty.
        bool versionRefused;
        const char* date;
        const char* notes;
        const char* web;
        bool linuxBuild;
        const char* refused;
    };

    const std::vector<Case> cases {
        { R"({"latest":{"version":"1.5.0","date":"2026-12-01","changelogUrl":"https://x.test/notes","web":"https://x.test/","platforms":{"linux":{}}},"version":"9.9.9"})",
          "1.5.0", false, "2026-12-01", "https://x.test/notes", "https://x.test/", true, "" },
        // "latest" that is not an object: everything from the top level.
        { R"({"latest":"1.7.0","version":"1.6.0","platforms":{"linux":{"url":"x"}}})", "1.6.0", false, "", "", "", true, "" },
        { R"({"version":"1.6.0","platforms":{"linux":true}})", "1.6.0", false, "", "", "", false, "" },
        { R"({"version":"1.6.0","platforms":{"linux":"https://x.test/d"}})", "1.6.0", false, "", "", "", false, "" },
        { R"({"version":"1.6.0","platforms":{"macos":{}}})", "1.6.0", false, "", "", "", false, "" },
        { R"({"version":1.6,"date":20261201})", "1.6", false, "20261201", "", "", false, "" },
        { R"({"version":{"major":1},"changelogUrl":["https://x.test"]})", "", false, "", "", "", false, "" },
        { R"({"version":""})", "", false, "", "", "", false, "" },
        { R"("just text")", "", false, "", "", "", false, "" },
        { R"(null)", "", false, "", "", "", false, "" },
        { R"({"version":"1.6.0/../../users"})", "", true, "", "", "", false, "" },
        // Addresses outside the policy are dropped, the rest kept.
        { R"({"version":"1.6.0","changelogUrl":"file:///etc/passwd","web":"http://127.0.0.1:9/r"})", "1.6.0", false, "", "", "http://127.0.0.1:9/r", false, "changelogUrl" },
        { R"x({"version":"1.6.0","changelogUrl":"http://example.test/n","web":"javascript:alert(1)"})x", "1.6.0", false, "", "", "", false, "changelogUrl,web" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document);
        const auto r = release::readManifest (juce::JSON::parse (c.document));
        EXPECT_EQ (r.version, c.version);
        EXPECT_EQ (r.versionRefused, c.versionRefused);
        EXPECT_EQ (r.date, c.date);
        EXPECT_EQ (r.notesUrl, c.notes);
        EXPECT_EQ (r.webUrl, c.web);
        EXPECT_EQ (r.hasLinuxBuild, c.linuxBuild);
        // Joined in the order they were recorded, so a row with two refused addresses also fixes
        // their order.
        EXPECT_EQ (r.refusedKeys.joinIntoString (","), c.refused);
    }
}
