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

} // namespace quill_ark::log
