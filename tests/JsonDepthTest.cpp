/*
 * Tests a check that tells from the raw text alone whether JSON nests deeper than a limit. It
 * counts open brackets outside strings and does not ask for valid JSON, so the table holds broken
 * and unfinished texts as well.
 */
#include <plugin/JsonDepth.h>

#include <gtest/gtest.h>

#include <string>

using namespace quill_ark;

TEST (JsonDepth, NestingIsCountedOutsideStringsOnly)
{
    struct Case
    {
        const char* what;
        std::string text;
        int maxDepth;
        bool deeper;
    };

    // nested (3) gives "[[[]]]".
    const auto nested = [] (int levels) { return std::string ((std::size_t) levels, '[') + std::string ((std::size_t) levels, ']'); };

    // The mixed text opens an object, an object, an array, an object and an array, five levels in
    // all, so it is deeper than 4. Stray closers must not take the count below zero: if "]]]]"
    // brought it to -4, the three openers after it would end at -1 and pass a limit of 2.
    const std::vector<Case> cases {
        { "empty text",                         "",                                      0, false },
        { "a scalar",                           "42",                                    0, false },
        { "one level at a limit of one",        "{\"a\":1}",                             1, false },
        { "two levels at a limit of one",       "{\"a\":[1]}",                           1, true },
        { "siblings do not add up",             "[[1],[2],{\"a\":[3]}]",                 3, false },
        { "exactly at the limit",               nested (256),                          256, false },
        { "one past the limit",                 nested (257),                          256, true },
        { "mixed arrays and objects",           "{\"a\":{\"b\":[{\"c\":[]}]}}",          4, true },
        { "brackets inside a string",           "[\"[[[[{{{{\"]",                        1, false },
        { "an escaped quote keeps the string",  "[\"\\\"[[[[\"]",                        1, false },
        { "an escaped backslash ends it",       "[\"\\\\\",[[1]]]",                      2, true },
        { "unclosed openers count",             std::string (100000, '['),             256, true },
        { "stray closers buy no room",          "]]]]" + nested (3),                     2, true },
        { "a string never closed",              "[\"[[[[[[",                             1, false },
        { "a trailing backslash",               "[\"\\",                                 1, false },
    };

    // The limit itself is allowed: 256 levels at a limit of 256 are not deeper, 257 are.
    for (const auto& c : cases)
        EXPECT_EQ (json_depth::isDeeperThan (c.text, c.maxDepth), c.deeper) << c.what;
}
