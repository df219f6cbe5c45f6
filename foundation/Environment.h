#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::log
{

/** The six lines that say which build runs where: product and build, JUCE
    version, operating system, machine model and processor count, locale, API
    address. Built afresh on every call; a value the system does not supply is
    empty. Any thread. */
juce::StringArray getEnvironmentSummary();

/** The operating-system line from the text of os-release: its PRETTY_NAME
    (else NAME and VERSION_ID, else "Linux") followed by " (64-bit)" or
    " (32-bit)". */
juce::String osDescription (const juce::String& osReleaseText);

/** The locale line, "locale en-US", from the first of LC_ALL, LC_MESSAGES and
    LANG that is set, without asking the C library (which would change the
    process's locale for the host too). */
juce::String localeDescription (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang);

} // namespace quill_ark::log
