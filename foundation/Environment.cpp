/*
 * Describes the running build and its machine as short text lines. getEnvironmentSummary does the
 * gathering, from system files, environment variables and JUCE, and hands the raw text to the
 * description functions. Those work from their arguments and compile-time facts alone, so they can
 * be called with made-up input. An unknown value travels as an empty string, which each of them
 * handles by leaving it out or falling back.
 */
#include "Environment.h"

#include "ApiSettings.h"

namespace quill_ark::log
{

namespace
{
    juce::String buildConfiguration()
    {
       #if JUCE_DEBUG
        return "Debug";
       #else
        return "Release";
       #endif
    }

    juce::String architecture()
    {
       #if defined(__x86_64__)
        return "x86_64";
       #elif defined(__aarch64__)
        return "arm64";
       #elif defined(__i386__)
        return "i386";
       #elif defined(__arm__)
        return "arm";
       #else
        return "unknown";
       #endif
    }

    /** A value of os-release: shell-like quoting, backslash escapes inside
        double quotes. */
    juce::String unquote (const juce::String& raw)
    {
        const auto value = raw.trim();

        // Between single quotes a backslash is an ordinary character, so the content is returned
        // as it stands. The length check keeps a lone quote from counting as both ends.
        if (value.length() >= 2 && value.startsWithChar ('\'') && value.endsWithChar ('\''))
            return value.substring (1, value.length() - 1);

        if (! (value.length() >= 2 && value.startsWithChar ('"') && value.endsWithChar ('"')))
            return value;

        const auto inner = value.substring (1, value.length() - 1);
        juce::String result;

        for (auto p = inner.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();

            // The backslash is dropped and the character after it kept, so \$ becomes $. A
            // backslash at the very end has nothing to escape and stays.
            if (c == '\\' && ! p.isEmpty())
                c = p.getAndAdvance();

            result << juce::String::charToString (c);
        }

        return result;
    }

    juce::String osReleaseField (const juce::String& osReleaseText, const juce::String& key)
    {
        // The whole key is compared, so NAME does not match PRETTY_NAME. The test for '=' is
        // needed because a line without one comes back whole from upToFirstOccurrenceOf and could
        // equal the key. The first match wins, and the value may itself contain '='.
        for (const auto& line : juce::StringArray::fromLines (osReleaseText))
            if (line.upToFirstOccurrenceOf ("=", false, false).trim() == key && line.containsChar ('='))
                return unquote (line.fromFirstOccurrenceOf ("=", false, false));

        return {};
    }

    juce::String readOsRelease()
    {
        // The first file that exists is used, even when it is empty.
        for (const auto* path : { "/etc/os-release", "/usr/lib/os-release" })
        {
            const juce::File file (path);

            if (file.existsAsFile())
                return file.loadFileAsString();
        }

        return {};
    }

    juce::String machineModel()
    {
        // A file that cannot be read loads as an empty string, which machineDescription skips.
        return juce::File ("/sys/devices/virtual/dmi/id/product_name").loadFileAsString().trim();
    }
} // namespace

juce::String osDescription (const juce::String& osReleaseText)
{
    auto name = osReleaseField (osReleaseText, "PRETTY_NAME");

    // The trim removes the joining space when either field is missing: "Debian" and "12" give
    // "Debian 12", "Debian" alone stays "Debian".
    if (name.isEmpty())
        name = (osReleaseField (osReleaseText, "NAME") + " " + osReleaseField (osReleaseText, "VERSION_ID")).trim();

    if (name.isEmpty())
        name = "Linux";

    // The pointer size is that of this process.
    return name + (sizeof (void*) == 8 ? " (64-bit)" : " (32-bit)");
}

juce::String localeDescription (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang)
{
    // A variable set to an empty string counts as unset and the next one is tried.
    auto locale = lcAll.isNotEmpty() ? lcAll : (lcMessages.isNotEmpty() ? lcMessages : lang);

    // language[_territory][.codeset][@modifier]
    locale = locale.upToFirstOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (".", false, false);

    // "de_DE.UTF-8@euro" has been cut to "de_DE" by now and gives "locale de-DE"; "C.UTF-8" leaves
    // "C" with no country and gives "locale C".
    const auto language = locale.upToFirstOccurrenceOf ("_", false, false);
    const auto country = locale.fromFirstOccurrenceOf ("_", false, false);

    // Nothing set leaves the C library in its own "C" locale.
    if (language.isEmpty())
        return "locale C";

    return "locale " + language + (country.isNotEmpty() ? "-" + country : juce::String());
}

juce::String machineDescription (const juce::String& model, const juce::String& processor, int cores)
{
    juce::StringArray parts;

    for (const auto& name : { model.trim(), processor.trim() })
        if (name.isNotEmpty())
            parts.add (name);

    // Added without a condition, so the line is never empty.
    parts.add (juce::String (cores) + " cores");
    return parts.joinIntoString (", ");
}

juce::StringArray getEnvironmentSummary()
{
    // An unset variable reads as empty, which is what localeDescription tests for.
    const auto variable = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };

    return {
        "Quillark " + api::getClientVersion() + " (" + buildConfiguration() + " " + architecture() + ")",
        juce::SystemStats::getJUCEVersion(),
        osDescription (readOsRelease()),
        machineDescription (machineModel(), juce::SystemStats::getCpuModel(), juce::SystemStats::getNumCpus()),
        localeDescription (variable ("LC_ALL"), variable ("LC_MESSAGES"), variable ("LANG")),
        "api " + api::getBaseUrl(),
    };
}

} // namespace quill_ark::log
