#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::log
{

/** Returns the text with secrets masked as "***": bearer tokens, the
    signature, credential and security token of pre-signed storage addresses,
    the paths of the payment provider's checkout and billing-portal pages, and
    the string values of the secret JSON keys (tokens, codes, passwords...).
    A string value holding an escaped quote is masked whole. Applying it twice
    gives the same text as applying it once. Pure; any thread. */
juce::String redact (const juce::String& text);

/** Returns the text unchanged when it has at most maxChars characters,
    otherwise its first maxChars characters followed by " …(+N chars)", N
    being the number left out. Counts characters, not bytes. Pure; any
    thread. */
juce::String abbreviate (const juce::String& text, int maxChars);

/** abbreviate (redact (text), maxChars) for texts of any size: only a bounded
    start of the text (a few times maxChars) is redacted, so a long answer
    costs no more than a short one. A secret cut off at that bound is masked
    as one cut off at the end of a text. The count of characters left out is
    that of the whole text, less what masking removed from its start. Pure;
    any thread. */
juce::String redactedExcerpt (const juce::String& text, int maxChars);

/** How many characters of one text from the network a log line shows. */
constexpr int networkTextChars = 200;

/** redactedExcerpt (text, networkTextChars): how a text from the network (a
    server's message, an id it gave, a status it named) goes into a log
    line. Pure; any thread. */
juce::String networkText (const juce::String& text);

} // namespace quill_ark::log
