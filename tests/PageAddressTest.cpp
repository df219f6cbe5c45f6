/*
 * Pins two readings of a page address with tables of exact strings. One asks whether an address
 * lies inside the page's root, the other extracts the path to hand to the resource provider, or
 * nothing for a foreign address. They differ on the bare root without a slash: it is not inside,
 * yet its provider path is "/".
 */
#include <page/PageAddress.h>

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (PageAddress, OnlyAddressesStartingWithTheRootAreInside)
{
    // The match is an exact, case-sensitive prefix that includes the closing slash. That slash is
    // what keeps out a longer host name or a port, and a root that appears later, as in a query,
    // does not count.
    const std::vector<std::pair<std::string, bool>> cases {
        { "juce://juce.backend/", true },
        { "juce://juce.backend/index.html", true },
        { "juce://juce.backend/clip-audio/1.wav?range=0-10", true },
        { "juce://juce.backend", false },
        { "JUCE://juce.backend/", false },
        { "juce://JUCE.BACKEND/", false },
        { "juce://juce.backend.example.com/", false },
        { "juce://juce.backend:8080/", false },
        { "https://example.com/?next=juce://juce.backend/", false },
        { " juce://juce.backend/", false },
        { "about:blank", false },
        { "", false },
    };

    for (const auto& [address, inside] : cases)
        EXPECT_EQ (page_address::isInsideRoot (address), inside) << address;
}

TEST (PageAddress, TheProviderGetsThePathWithItsQueryButNoFragment)
{
    // After the host, only the end, "/" or "?" is accepted by these cases; a port, "@" or longer
    // name gives nullopt. A missing path becomes "/", so "?x=1" turns into "/?x=1".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        { "juce://juce.backend/", "/" },
        { "juce://juce.backend", "/" },
        { "juce://juce.backend?x=1", "/?x=1" },
        { "juce://juce.backend/assets/index-abc.js", "/assets/index-abc.js" },
        { "juce://juce.backend/clip-audio/3.wav?range=0-480", "/clip-audio/3.wav?range=0-480" },
        { "juce://juce.backend/clip-audio/3.wav?range=0-480#t=1", "/clip-audio/3.wav?range=0-480" },
        { "juce://juce.backend/#top", "/" },
        { "juce://juce.backend:80/", std::nullopt },
        { "juce://juce.backend.evil/", std::nullopt },
        { "juce://juce.backend@evil/", std::nullopt },
        { "juce://user@juce.backend/", std::nullopt },
        { "juce://other/", std::nullopt },
        { "https://juce.backend/", std::nullopt },
        { "juce:juce.backend/", std::nullopt },
    };

    for (const auto& [address, path] : cases)
        EXPECT_EQ (page_address::providerPathFor (address), path) << address;
}
