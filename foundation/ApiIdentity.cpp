/*
 * Builds the header block that tells the API who is calling, and keeps the host application's name
 * that is part of it. The name and the identity text last logged are process-wide, each behind its
 * own lock. makeHeaders collects the identity fields, logs them if they changed, then adds the
 * content headers, tokens and extra lines.
 */
#include "ApiIdentity.h"
#include "ApiSettings.h"
#include "Log.h"

namespace quill_ark::api
{
namespace
{
struct GuardedText
{
    /** Stores the text; false when it was already stored. */
    bool replace (const juce::String& newText)
    {
        // Comparing and storing under one lock means that of two threads bringing the same new
        // text, just one gets true and logs it.
        const juce::ScopedLock sl (lock);

        if (text == newText)
            return false;

        text = newText;
        return true;
    }

    juce::CriticalSection lock;
    juce::String text;
};

GuardedText& hostName()
{
    static GuardedText instance;
    return instance;
}

GuardedText& lastLogged()
{
    static GuardedText instance;
    return instance;
}
} // namespace

juce::String withoutLineBreaks (const juce::String& text)
{
    return text.removeCharacters ("\r\n");
}

std::vector<IdentityField> identityFields()
{
    std::vector<IdentityField> fields {
        { "x-application-id", "applicationId", getApplicationId() },
        { "x-client-version", "clientVersion", getClientVersion() },
        { "x-client-os", "clientOs", getClientOs() },
    };

    // Copied once, so the name tested for being empty is the name sent.
    const auto host = getHostName();

    if (host.isNotEmpty())
        fields.push_back ({ "x-client-host-name", "clientHostName", host });

    return fields;
}

void setHostName (const juce::String& name)
{
    // makeHeaders does not strip identity values, so a line break left here would split the
    // header. " Host\r\n" is stored as "Host".
    const auto cleaned = withoutLineBreaks (name).trim();

    // replace stands first so that the name is stored even when debug logging is off.
    if (hostName().replace (cleaned) && log::isEnabled (log::debug))
        log::write (log::debug, "api", "requests will name the host as "
                                           + (cleaned.isEmpty() ? juce::String ("nothing") : cleaned.quoted()));
}

juce::String getHostName()
{
    auto& stored = hostName();
    // The lock covers the copy, as replace may be assigning the text on another thread.
    const juce::ScopedLock sl (stored.lock);
    return stored.text;
}

void logIdentity (const juce::String& identity)
{
    // The text is remembered even while info logging is off; switching it on later logs nothing
    // until the identity changes.
    if (lastLogged().replace (identity) && log::isEnabled (log::info))
        log::write (log::info, "api", "identifying as " + identity);
}

juce::String makeHeaders (const juce::String& accessToken,
                          const juce::String& refreshToken,
                          bool jsonBody,
                          const juce::StringArray& extraLines)
{
    juce::StringArray identity;
    for (auto& field : identityFields())
        identity.add (field.header + ": " + field.value);

    // Logged before the tokens are added, which keeps them out of this log line.
    logIdentity (identity.joinIntoString (", "));

    auto lines = identity;
    lines.add ("Accept: application/json");

    if (jsonBody)
        lines.add ("Content-Type: application/json");

    if (accessToken.isNotEmpty())
        lines.add ("Authorization: Bearer " + withoutLineBreaks (accessToken));

    if (refreshToken.isNotEmpty())
        lines.add ("Refresh: " + withoutLineBreaks (refreshToken));

    // A break inside an extra line would start another header: "A: 1\r\nB: 2" goes out as the
    // single line "A: 1B: 2".
    for (auto& line : extraLines)
        lines.add (withoutLineBreaks (line));

    return lines.joinIntoString ("\r\n");
}

} // namespace quill_ark::api
