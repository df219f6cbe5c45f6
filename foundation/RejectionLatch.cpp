/*
 * Keeps the first client_too_old refusal of the process and ignores later ones. checkRefusal fills
 * the latch under its lock and raises the atomic flag there; getRejection copies the fields under
 * the same lock, while isRejectionSignalled reads just the flag.
 */
#include "RejectionLatch.h"
#include "JsonReading.h"
#include "Log.h"
#include "LogRedaction.h"

namespace quill_ark::api
{
namespace
{
/** The most of a value from the answer that a refusal line shows. */
constexpr int shownAnswerChars = 100;
} // namespace

RejectionLatch& getRejectionLatch()
{
    static RejectionLatch latch;
    return latch;
}

Rejection getRejection()
{
    auto& latch = getRejectionLatch();
    const juce::ScopedLock sl (latch.lock);
    return { latch.refused, latch.minimumVersion, latch.message };
}

bool isRejectionSignalled() noexcept
{
    return getRejectionLatch().signalled.load();
}

void checkRefusal (const juce::var& json)
{
    const auto code = getStringProperty (json, { "errorCode" });

    if (code != "client_too_old")
    {
        // Another code, or none, leaves the latch untouched.
        if (log::isEnabled (log::warn))
            log::write (log::warn, "api", "412 with errorCode " + (code.isEmpty() ? juce::String ("absent") : log::redactedExcerpt (code, shownAnswerChars).quoted())
                                              + "; not read as a version refusal");
        return;
    }

    auto& latch = getRejectionLatch();
    // Built under the lock but logged after its release, so the log write never holds up readers
    // of the latch.
    juce::String line;

    {
        const juce::ScopedLock sl (latch.lock);

        // A repeated refusal neither replaces the stored version and message nor logs again.
        if (latch.refused)
            return;

        latch.refused = true;
        latch.minimumVersion = getStringProperty (json, { "minimumVersion" });
        latch.message = getStringProperty (json, { "error", "message" });
        // Raised with the lock held, so whoever sees it and calls getRejection waits for the
        // complete record.
        latch.signalled = true;

        line = "the API refused this build (412 client_too_old)";
        if (latch.minimumVersion.isNotEmpty())
            line << "; it serves " << log::redactedExcerpt (latch.minimumVersion, shownAnswerChars) << " and newer";
    }

    log::write (log::error, "api", line);
}

#if QUILLARK_TEST_HOOKS
void resetRejectionForTesting()
{
    auto& latch = getRejectionLatch();
    const juce::ScopedLock sl (latch.lock);
    latch.refused = false;
    latch.minimumVersion = {};
    latch.message = {};
    latch.signalled = false;
}
#endif

} // namespace quill_ark::api
