/*
 * Turns one AuthState into a tree of juce objects and arrays for the page. makeAuthPayload first
 * builds the lists of plans and packs, working out each pack's bonus from the user's own
 * subscription, then nests them with the user, the offer and the coupon under fixed keys. It reads
 * the state it is given and takes no lock, so callers should pass a copy, not a state that another
 * thread may change.
 */
#include "AuthStatePayload.h"

namespace quill_ark::account
{

namespace
{
    using Properties = std::initializer_list<std::pair<const char*, juce::var>>;

    // The new object is reference counted: the returned var holds it, and it is deleted with the
    // last var that refers to it. A key listed twice keeps its later value.
    juce::var object (Properties properties)
    {
        auto* result = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            result->setProperty (key, value);

        return juce::var (result);
    }

    // A void var is written to JSON as null, so the reader can tell an amount that is not set from
    // a real 0: an empty percentOff gives null, 0.0 gives 0.
    juce::var numberOrNull (const std::optional<double>& value)
    {
        return value.has_value() ? juce::var (*value) : juce::var();
    }

    juce::String statusName (AuthState::Status status)
    {
        // There is no default case, so a compiler can warn when a new status lacks a name here. A
        // value outside the enum ends as "signedOut".
        switch (status)
        {
            case AuthState::pairing:  return "pairing";
            case AuthState::signedIn: return "signedIn";
            case AuthState::failed:   return "failed";
            case AuthState::signedOut: break;
        }

        return "signedOut";
    }

    juce::var userOf (const UserProfile& profile)
    {
        // Either field is enough for a record, so a reader can meet a status with an empty
        // pricingId. The incomplete subscription below depends on its id alone.
        const auto subscription = profile.subscriptionPricingId.isNotEmpty() || profile.subscriptionStatus.isNotEmpty()
                                      ? object ({ { "pricingId", profile.subscriptionPricingId }, { "status", profile.subscriptionStatus } })
                                      : juce::var();
        const auto incomplete = profile.incompleteSubscriptionPricingId.isNotEmpty()
                                    ? object ({ { "pricingId", profile.incompleteSubscriptionPricingId } })
                                    : juce::var();

        return object ({ { "id", profile.id },
                         { "email", profile.email },
                         { "username", profile.username },
                         { "profileThumbnailUrl", profile.profileThumbnailUrl },
                         { "tokenBalance", profile.tokenBalance },
                         { "languageId", profile.languageId },
                         { "userSubscription", subscription },
                         { "incompleteSubscription", incomplete } });
    }

    /** The bonus of a pack for the user's plan, while that plan is active. */
    double bonusFor (const TokenTopUp& topUp, const UserProfile& profile)
    {
        // The status is compared exactly, case included. Without the check for an empty id, a
        // bonus with an empty plan id would match a user who has no plan.
        if (profile.subscriptionStatus != "active" || profile.subscriptionPricingId.isEmpty())
            return 0.0;

        // The first match wins and bonuses are not added up: 50 and then 20 for the same plan give
        // 50.
        for (const auto& bonus : topUp.bonuses)
            if (bonus.subscriptionPricingId == profile.subscriptionPricingId)
                return bonus.tokenAmount;

        return 0.0;
    }
} // namespace

juce::var makeAuthPayload (const AuthState& state)
{
    juce::Array<juce::var> plans, topUps;

    for (const auto& plan : state.plans)
        plans.add (object ({ { "name", plan.name },
                             { "type", plan.type },
                             { "priceId", plan.priceId },
                             { "price", plan.price },
                             { "tokenAllowance", plan.tokenAllowance },
                             { "interval", plan.interval } }));

    // The bonus is sent beside the pack's amount, not added to it: 1000 tokens with a bonus of 200
    // go out as 1000 and 200.
    for (const auto& topUp : state.topUps)
        topUps.add (object ({ { "priceId", topUp.priceId },
                              { "tokenAmount", topUp.tokenAmount },
                              { "bonusToken", bonusFor (topUp, state.profile) },
                              { "price", topUp.price } }));

    const auto& offer = state.subscriptionSwitch;
    // The priceId alone decides: without it the offer is null, even if other fields are filled.
    const auto subscriptionSwitch = offer.priceId.isEmpty()
                                        ? juce::var()
                                        : object ({ { "priceId", offer.priceId },
                                                    { "planName", offer.planName },
                                                    { "price", offer.price },
                                                    { "tokenAllowance", offer.tokenAllowance },
                                                    { "nextBillingDate", offer.nextBillingDate },
                                                    { "hasDefaultPaymentMethod", offer.hasDefaultPaymentMethod } });

    const auto& coupon = state.coupon;

    // The user and the coupon are objects even when signed out or with no code entered, so a
    // reader can look inside them without a null check.
    return object ({ { "status", statusName (state.status) },
                     { "userCode", state.userCode },
                     { "verificationUrl", state.verificationUrl },
                     { "user", userOf (state.profile) },
                     { "message", state.message },
                     { "messageCode", state.messageCode },
                     { "persistent", state.persistent },
                     { "plans", plans },
                     { "topUps", topUps },
                     { "subscriptionSwitch", subscriptionSwitch },
                     { "billingBusy", state.billingBusy },
                     { "tokensBusy", state.tokensBusy },
                     { "billingMessage", state.billingMessage },
                     { "billingMessageCode", state.billingMessageCode },
                     { "paymentUrl", state.paymentUrl },
                     { "coupon", object ({ { "code", coupon.code },
                                           { "valid", coupon.valid },
                                           { "busy", coupon.busy },
                                           { "discountPrice", numberOrNull (coupon.discountPrice) },
                                           { "amountOff", numberOrNull (coupon.amountOff) },
                                           { "percentOff", numberOrNull (coupon.percentOff) } }) } });
}

} // namespace quill_ark::account
