/*
 * Turns parsed JSON from account and billing answers into plain structs, and converts a profile to
 * text and back. The readers share one rule, kept in isPresent: a key counts only when its object
 * has it with a value other than null, so a null falls through to the next key or place. Account
 * and payment answers go through unwrapData first, while price lists are read at their top level.
 * A missing field leaves a default or drops its entry, and no state is kept between calls.
 */
#include "AccountJson.h"

#include "foundation/JsonParse.h"
#include "foundation/JsonReading.h"

namespace quill_ark::account
{

namespace
{
    juce::var member (const juce::var& object, const char* key)
    {
        return object.getProperty (juce::Identifier (key), {});
    }

    /** The first of the (object, key) pairs whose value is present. */
    juce::var firstPresent (std::initializer_list<std::pair<const juce::var*, const char*>> places)
    {
        for (const auto& [object, key] : places)
            if (isPresent (*object, key))
                return member (*object, key);

        return {};
    }

    bool readFlag (const juce::var& object, const char* key, bool whenAbsent)
    {
        return isPresent (object, key) ? static_cast<bool> (member (object, key)) : whenAbsent;
    }

    const juce::Array<juce::var> noElements;

    const juce::Array<juce::var>& elementsOf (const juce::var& value)
    {
        // The reference points into an array that copies of the value share. A temporary may be
        // passed as long as another holder, such as the parsed price list, keeps that array alive
        // while it is read.
        if (const auto* array = value.getArray())
            return *array;

        return noElements;
    }
} // namespace

bool isPresent (const juce::var& object, const char* key)
{
    const auto* dynamicObject = object.getDynamicObject();

    if (dynamicObject == nullptr || ! dynamicObject->hasProperty (juce::Identifier (key)))
        return false;

    const auto value = member (object, key);
    // A JSON null is parsed to a void value while hasProperty still reports the key, so { "error":
    // null } has to be turned away here.
    return ! value.isVoid() && ! value.isUndefined();
}

juce::var unwrapData (const juce::var& answer)
{
    return isPresent (answer, "data") ? member (answer, "data") : answer;
}

double getNumberProperty (const juce::var& object, std::initializer_list<const char*> keys)
{
    // The first present key decides even when its value is 0: with tokenAllowancePerInterval 0 and
    // tokenAllowance 500 the result is 0.
    for (const auto* key : keys)
        if (isPresent (object, key))
            return static_cast<double> (member (object, key));

    return 0.0;
}

std::optional<double> getOptionalNumber (const juce::var& object, const char* key)
{
    // Keeps a real 0 apart from a missing value, which getNumberProperty would merge.
    if (! isPresent (object, key))
        return std::nullopt;

    return static_cast<double> (member (object, key));
}

juce::int64 readTokenLifetime (const juce::var& value)
{
    // The upper bound comes to 3,162,240,000 seconds, more than 32 bits hold when signed, so the
    // result must stay a 64-bit integer.
    return api::clampedInteger (value, 0, 0, longestTokenLifetimeSeconds);
}

UserProfile readUserProfile (const juce::var& answer)
{
    const auto body = unwrapData (answer);
    // The user may sit under data.user, under user, directly in data, or be the whole answer; in
    // the last two cases user and body are the same object.
    const auto user = isPresent (body, "user") ? member (body, "user") : body;
    const auto subscription = firstPresent ({ { &user, "userSubscription" }, { &body, "userSubscription" } });
    // Both places are tried for the first key before the second key is tried in either, and the
    // user object comes first each time.
    const auto incomplete = firstPresent ({ { &user, "incompleteUserSubscription" },
                                            { &body, "incompleteUserSubscription" },
                                            { &user, "incompleteSubscription" },
                                            { &body, "incompleteSubscription" } });

    UserProfile profile;
    profile.id = api::getStringProperty (user, { "id" });
    profile.email = api::getStringProperty (user, { "email" });
    profile.username = api::getStringProperty (user, { "username", "handle" });
    profile.profileThumbnailUrl = api::getStringProperty (user, { "profileThumbnailUrl", "profileImageUrl" });
    profile.languageId = api::getStringProperty (user, { "languageId" });
    // A balance of 0 in the user object stands; the one beside it is read only when the user
    // object has none.
    profile.tokenBalance = isPresent (user, "tokenBalance") ? static_cast<double> (member (user, "tokenBalance"))
                                                            : getNumberProperty (body, { "tokenBalance" });
    profile.subscriptionPricingId = api::getStringProperty (subscription, { "pricingId" });
    profile.subscriptionStatus = api::getStringProperty (subscription, { "status" });
    profile.incompleteSubscriptionPricingId = api::getStringProperty (incomplete, { "pricingId" });
    return profile;
}

std::optional<double> readBalance (const juce::var& answer)
{
    return getOptionalNumber (unwrapData (answer), "tokenBalance");
}

std::vector<SubscriptionPlan> readPlans (const juce::var& priceList)
{
    std::vector<SubscriptionPlan> plans;

    for (const auto& element : elementsOf (member (priceList, "subscriptionPlans")))
    {
        const auto name = api::getStringProperty (element, { "name" });
        const auto& prices = elementsOf (member (element, "subscriptionPrices"));

        // This check has to come before getReference (0), which needs an element to exist.
        if (name.isEmpty() || prices.isEmpty())
            continue;

        const auto& price = prices.getReference (0);

        SubscriptionPlan plan;
        plan.name = name;
        plan.type = name.toLowerCase();
        plan.priceId = api::getStringProperty (price, { "stripePriceId", "priceId" });
        plan.price = getNumberProperty (price, { "price" });
        plan.tokenAllowance = getNumberProperty (price, { "tokenAllowancePerInterval", "tokenAllowance" });
        plan.interval = api::getStringProperty (price, { "interval" });

        // Without an interval, a plan named "Basic" has the type "basic" and gets "daily", while
        // one named "Pro" gets "month".
        if (plan.interval.isEmpty())
            plan.interval = plan.type == "basic" ? "daily" : "month";

        plans.push_back (std::move (plan));
    }

    return plans;
}

std::vector<TokenTopUp> readTopUps (const juce::var& priceList)
{
    std::vector<TokenTopUp> topUps;

    for (const auto& element : elementsOf (member (priceList, "tokenPricings")))
    {
        TokenTopUp topUp;
        topUp.priceId = api::getStringProperty (element, { "stripePriceId", "priceId" });

        if (topUp.priceId.isEmpty())
            continue;

        topUp.tokenAmount = getNumberProperty (element, { "tokenAmount", "quantity" });
        topUp.price = getNumberProperty (element, { "price" });

        for (const auto& bonus : elementsOf (member (element, "bonus")))
        {
            // A bonus without isActive, or with null there, counts as active; it takes a present
            // value that converts to false to leave it out.
            if (! readFlag (bonus, "isActive", true))
                continue;

            // The service spells the first key so.
            const auto pricingId = api::getStringProperty (bonus, { "subcriptionPricingId", "subscriptionPricingId" });

            // A bonus without a pricing id is dropped alone and its pack stays; one without
            // tokenAmount is kept with 0.
            if (pricingId.isNotEmpty())
                topUp.bonuses.push_back ({ pricingId, getNumberProperty (bonus, { "tokenAmount" }) });
        }

        topUps.push_back (std::move (topUp));
    }

    return topUps;
}

juce::String extractRedirectUrl (const juce::var& answer)
{
    const auto inner = api::getStringProperty (unwrapData (answer), { "url" });
    // An empty "url" inside "data" falls through as well. When there is no "data", both reads look
    // at the same object.
    return inner.isNotEmpty() ? inner : api::getStringProperty (answer, { "url" });
}

juce::String encodeProfile (const UserProfile& profile)
{
    // The var made in the return statement takes over this reference-counted object and frees it.
    auto* object = new juce::DynamicObject();
    // These keys must match the ones decodeProfile reads; a field added on one side only would be
    // lost at the next load.
    object->setProperty ("id", profile.id);
    object->setProperty ("email", profile.email);
    object->setProperty ("username", profile.username);
    object->setProperty ("profileThumbnailUrl", profile.profileThumbnailUrl);
    object->setProperty ("tokenBalance", profile.tokenBalance);
    object->setProperty ("subscriptionPricingId", profile.subscriptionPricingId);
    object->setProperty ("subscriptionStatus", profile.subscriptionStatus);
    object->setProperty ("incompleteSubscriptionPricingId", profile.incompleteSubscriptionPricingId);
    object->setProperty ("languageId", profile.languageId);
    return juce::JSON::toString (juce::var (object), true);
}

UserProfile decodeProfile (const juce::String& text)
{
    const auto stored = json::parse (text, "the stored profile");
    UserProfile profile;

    if (! stored.isObject())
        return profile;

    // Only the names encodeProfile writes are read, so the server's other spellings, such as
    // "handle", are not tried here.
    profile.id = api::getStringProperty (stored, { "id" });
    profile.email = api::getStringProperty (stored, { "email" });
    profile.username = api::getStringProperty (stored, { "username" });
    profile.profileThumbnailUrl = api::getStringProperty (stored, { "profileThumbnailUrl" });
    profile.tokenBalance = getNumberProperty (stored, { "tokenBalance" });
    profile.subscriptionPricingId = api::getStringProperty (stored, { "subscriptionPricingId" });
    profile.subscriptionStatus = api::getStringProperty (stored, { "subscriptionStatus" });
    profile.incompleteSubscriptionPricingId = api::getStringProperty (stored, { "incompleteSubscriptionPricingId" });
    profile.languageId = api::getStringProperty (stored, { "languageId" });
    return profile;
}

} // namespace quill_ark::account
