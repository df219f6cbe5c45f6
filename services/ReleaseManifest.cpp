/*
 * Turns a parsed release manifest into a Release and orders version texts by number. The version
 * and the addresses are checked before they are stored; a refused one leaves its field empty and
 * is recorded, so a caller can tell it from an absent one. Comparing versions is separate from
 * reading and works on digit strings, with no conversion to integers.
 */
#include "ReleaseManifest.h"

#include "foundation/AddressPolicy.h"
#include "foundation/JsonReading.h"

namespace quill_ark::release
{
namespace
{
/** The leading decimal digits of a piece, without leading zeros ("" for 0). */
juce::String digitsOf (const juce::String& piece)
{
    return piece.initialSectionContainingOnly ("0123456789").trimCharactersAtStart ("0");
}

// Needs digit runs without leading zeros, as digitsOf gives: the longer is then the larger number
// ("10" beats "9"), and at equal length text order is numeric order.
int compareNumbers (const juce::String& a, const juce::String& b)
{
    if (a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;

    return a.compare (b);
}

juce::String address (const juce::var& release, const char* key, juce::StringArray& refusedKeys)
{
    const auto text = api::getStringProperty (release, { key });

    if (text.isEmpty() || api::isAllowedAddress (text))
        return text;

    refusedKeys.add (key);
    return {};
}
} // namespace

juce::String numericPart (const juce::String& version)
{
    return version.upToFirstOccurrenceOf ("+", false, false).upToFirstOccurrenceOf ("-", false, false).trim();
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    juce::StringArray left, right;
    left.addTokens (numericPart (a), ".", {});
    right.addTokens (numericPart (b), ".", {});

    // StringArray gives an empty string past its end, so "1.2" against "1.2.0" compares "" with ""
    // last and ends equal.
    for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
    {
        const auto order = compareNumbers (digitsOf (left[i]), digitsOf (right[i]));

        if (order != 0)
            return order;
    }

    return 0;
}

bool isPlainVersion (const juce::String& version)
{
    return version.isNotEmpty() && version.length() <= 64
        && version.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-");
}

Release readManifest (const juce::var& document)
{
    const auto latest = document["latest"];
    const auto& release = latest.isObject() ? latest : document;

    Release result;
    const auto version = api::getStringProperty (release, { "version" });

    if (isPlainVersion (version))
        result.version = version;
    else
        result.versionRefused = version.isNotEmpty();

    result.date = api::getStringProperty (release, { "date" });
    result.notesUrl = address (release, "changelogUrl", result.refusedKeys);
    result.webUrl = address (release, "web", result.refusedKeys);
    // Indexing a var that is not an object yields a void var, so a missing "platforms" reads as
    // false.
    result.hasLinuxBuild = release["platforms"]["linux"].isObject();
    return result;
}

} // namespace quill_ark::release
