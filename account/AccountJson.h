#pragma once

#include "AuthState.h"

#include "foundation/ApiResponse.h"

#include <initializer_list>
#include <optional>
#include <vector>

/** Tolerant readers of the account and billing answers. Pure; any thread. */
namespace quill_ark::account
{

/** Whether the object has the key with a value that is not null. */
bool isPresent (const juce::var& object, const char* key);

/** The answer's "data" member when present, else the answer itself. */
juce::var unwrapData (const juce::var& answer);

/** The first present key's value as a number (a text gives the number it
    begins with, true and false 1 and 0, an object or array 0); 0 when none. */
double getNumberProperty (const juce::var& object, std::initializer_list<const char*> keys);

/** The key's value as a number, or nothing when it is missing or null. */
std::optional<double> getOptionalNumber (const juce::var& object, const char* key);

/** The longest token lifetime taken from an answer, in seconds: longer than
    any token lives, and far from overflowing the expiry in milliseconds. */
constexpr juce::int64 longestTokenLifetimeSeconds = (juce::int64) 100 * 366 * 24 * 60 * 60;

/** A token lifetime in whole seconds from an answer's value (a JSON number,
    or a header's text), held to [0, longestTokenLifetimeSeconds]; 0 for
    what holds no number. */
juce::int64 readTokenLifetime (const juce::var& value);

/** The profile in an answer of the user endpoint: the user object under
    "data" and "user" when they are there, the subscription records in the
    user object or beside it. */
UserProfile readUserProfile (const juce::var& answer);

/** The balance of a balance answer, when it names one. */
std::optional<double> readBalance (const juce::var& answer);

/** The plans of a price list, in its order; plans without a name or a price
    are left out, and each is built from its first price. */
std::vector<SubscriptionPlan> readPlans (const juce::var& priceList);

/** The token packs of a price list, in its order, with their active
    bonuses; packs without a price id are left out. */
std::vector<TokenTopUp> readTopUps (const juce::var& priceList);

/** The page address of a payment answer: "url" inside "data" first, then
    at the top level; "" when neither holds one. Not validated here. */
juce::String extractRedirectUrl (const juce::var& answer);

/** The profile as the one line of JSON kept in the keychain. */
juce::String encodeProfile (const UserProfile& profile);

/** A profile read back from encodeProfile's text; empty when the text is
    not a JSON object. */
UserProfile decodeProfile (const juce::String& text);

} // namespace quill_ark::account
