#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quill_ark
{

/** The signed-in user as the service describes them. */
struct UserProfile
{
    juce::String id;
    juce::String email;
    juce::String username;
    juce::String profileThumbnailUrl;
    double tokenBalance = 0.0;
    juce::String subscriptionPricingId;
    juce::String subscriptionStatus;
    juce::String incompleteSubscriptionPricingId;
    juce::String languageId;
};

/** One purchasable subscription plan. */
struct SubscriptionPlan
{
    juce::String name;
    juce::String type;
    juce::String priceId;
    double price = 0.0;
    double tokenAllowance = 0.0;
    juce::String interval;
};

/** Extra tokens of a pack for subscribers of one plan. */
struct TokenBonus
{
    juce::String subscriptionPricingId;
    double tokenAmount = 0.0;
};

/** One token pack on offer. */
struct TokenTopUp
{
    juce::String priceId;
    double tokenAmount = 0.0;
    double price = 0.0;
    std::vector<TokenBonus> bonuses;
};

/** The offer shown before a plan change; an empty priceId means none. */
struct SubscriptionSwitch
{
    juce::String priceId;
    juce::String planName;
    double price = 0.0;
    double tokenAllowance = 0.0;
    juce::String nextBillingDate;
    bool hasDefaultPaymentMethod = false;
};

/** Where the check of a coupon code stands. */
struct CouponCheck
{
    juce::String code;
    bool valid = false;
    bool busy = false;
    std::optional<double> discountPrice;
    std::optional<double> amountOff;
    std::optional<double> percentOff;
};

/** The account state the account service publishes. A plain value: readers
    get copies (AuthService::getState). */
struct AuthState
{
    enum Status : int
    {
        signedOut = 0,
        pairing = 1,
        signedIn = 2,
        failed = 3
    };

    Status status = signedOut;
    juce::String userCode;
    juce::String verificationUrl;
    UserProfile profile;
    std::vector<SubscriptionPlan> plans;
    std::vector<TokenTopUp> topUps;
    SubscriptionSwitch subscriptionSwitch;
    bool billingBusy = false;
    bool tokensBusy = false;
    juce::String billingMessage;
    juce::String billingMessageCode;
    /** The payment page (checkout, pending invoice, billing portal) the last
        payment job handed to the browser; empty until one did, and again
        while the next payment job runs. The page offers to open it again or
        to copy it, for when no browser came up. */
    juce::String paymentUrl;
    CouponCheck coupon;
    juce::String message;
    juce::String messageCode;
    bool persistent = true;
};

} // namespace quill_ark
