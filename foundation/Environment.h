#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::log
{

/** The six lines that say which build runs where: product and build, JUCE
    version, operating system, machine (model, processor and core count),
    locale, API address. Built afresh on every call; what the system does not
    supply is left out, separators included. Any thread. */
juce::StringArray getEnvironmentSummary();

/** The operating-system line from the text of os-release: its PRETTY_NAME
    (else NAME and VERSION_ID, else "Linux") followed by " (64-bit)" or
    " (32-bit)". */
juce::String osDescription (const juce::String& osReleaseText);

/** The machine line: the machine's model and the processor's name, each
    only when known, then the number of cores ("ThinkPad T14, AMD Ryzen 7,
    16 cores"; "8 cores" when neither name is known). */
juce::String machineDescription (const juce::String& model, const juce::String& processor, int cores);

/** The locale line, "locale en-US", from the first of LC_ALL, LC_MESSAGES and
    LANG that is set, without asking the C library (which would change the
    process's locale for the host too). A locale without a territory gives
    "locale C"; with none set the C library runs in "C", so that is given. */
juce::String localeDescription (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang);

} // namespace quill_ark::log
