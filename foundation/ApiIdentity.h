#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark::api
{

/** One row of the client identity: request header, query key and value. */
struct IdentityField
{
    juce::String header, key, value;
};

/** The identity in its fixed order: application id, client version, client
    OS and, when one was set, the host application's name. Any thread. */
std::vector<IdentityField> identityFields();

/** Stores the host application's name for the identity, without line breaks
    and surrounding blanks. Any thread (the processor calls it once). */
void setHostName (const juce::String& name);

/** The stored host name; empty until one was set. Any thread. */
juce::String getHostName();

/** Logs the identity text when it differs from the one logged last. Any
    thread. */
void logIdentity (const juce::String& identity);

/** The header block of an API request, lines joined with "\r\n": the
    identity, "Accept: application/json", the JSON content type when
    jsonBody, the tokens when non-empty, then the extra lines. Line breaks are
    removed from tokens and extra lines. Any thread. */
juce::String makeHeaders (const juce::String& accessToken,
                          const juce::String& refreshToken,
                          bool jsonBody,
                          const juce::StringArray& extraLines = {});

/** Removes every CR and LF character. Pure. */
juce::String withoutLineBreaks (const juce::String& text);

} // namespace quill_ark::api
