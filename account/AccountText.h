#pragma once

#include "foundation/ApiResponse.h"

/** Texts the account service builds: user-facing failure sentences, address
    parts and log-safe forms of personal values. Pure; any thread. */
namespace quill_ark::account
{

/** Whether the server answered with a status from 200 to 299. */
bool succeeded (const api::Response& response);

/** The sentence for a failed request: the no-connection sentence when no
    answer came, else the answer's "error" or "message" text, else the
    fallback followed by a full stop. Never the status code. */
juce::String describeHttpFailure (const api::Response& response, const juce::String& fallback);

/** The text percent-encoded for a query value or a path segment: ASCII
    letters, digits and "-", ".", "_", "~" stay, every other byte of its
    UTF-8 form becomes "%" and two upper-case hexadecimal digits. */
juce::String percentEncode (const juce::String& text);

/** Whether a stored value may stand as one path segment once encoded: not
    empty, ".", or "..", which the transfer would resolve against the path. */
bool isUsablePathSegment (const juce::String& text);

/** An e-mail address for the log: only its domain is kept
    ("***@example.org"); "***" when it has none; "" when empty. */
juce::String maskEmail (const juce::String& email);

/** A code the user typed (a coupon) for the log: "***" unless empty. */
juce::String maskCode (const juce::String& code);

} // namespace quill_ark::account
