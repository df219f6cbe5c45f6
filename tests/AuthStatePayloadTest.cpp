#include "account/AuthStatePayload.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
juce::String payloadText (const AuthState& state)
{
    return juce::JSON::toString (account::makeAuthPayload (state), true);
}
} // namespace

TEST (AuthStatePayload, ASignedOutStateSendsEveryKeyWithItsEmptyValue)
{
    EXPECT_EQ (payloadText (AuthState()),
               R"({"status": "signedOut", "userCode": "", "verificationUrl": "", )"
               R"("user": {"id": "", "email": "", "username": "", "profileThumbnailUrl": "", "tokenBalance": 0.0, "languageId": "", "userSubscription": null, "incompleteSubscription": null}, )"
               R"("message": "", "messageCode": "", "persistent": true, "plans": [], "topUps": [], "subscriptionSwitch": null, )"
               R"("billingBusy": false, "tokensBusy": false, "billingMessage": "", "billingMessageCode": "", "paymentUrl": "", )"
               R"("coupon": {"code": "", "valid": false, "busy": false, "discountPrice": null, "amountOff": null, "percentOff": null}})");
}

TEST (AuthStatePayload, ASignedInStateSendsProfilePlansTopUpsOfferAndCoupon)
{
    AuthState s;
    s.status = AuthState::signedIn;
    s.profile = { "u-1", "ada@example.org", "ada", "https://img.example.test/a.png", 42.5, "price-basic", "active", "price-pro", "ko" };
    s.plans.push_back ({ "Pro", "pro", "price-pro", 19.0, 500.0, "month" });
    s.topUps.push_back ({ "pack-1", 100.0, 5.0, { { "price-other", 7.0 }, { "price-basic", 10.0 }, { "price-basic", 99.0 } } });
    s.subscriptionSwitch = { "price-pro", "Pro", 19.0, 500.0, "2030-01-01", true };
    s.billingBusy = true;
    s.paymentUrl = "https://checkout.example.test/t1";
    s.coupon.code = "SAVE";
    s.coupon.valid = true;
    s.coupon.percentOff = 0.0;

    EXPECT_EQ (payloadText (s),
               R"({"status": "signedIn", "userCode": "", "verificationUrl": "", )"
               R"("user": {"id": "u-1", "email": "ada@example.org", "username": "ada", "profileThumbnailUrl": "https://img.example.test/a.png", "tokenBalance": 42.5, "languageId": "ko", )"
               R"("userSubscription": {"pricingId": "price-basic", "status": "active"}, "incompleteSubscription": {"pricingId": "price-pro"}}, )"
               R"("message": "", "messageCode": "", "persistent": true, )"
               R"("plans": [{"name": "Pro", "type": "pro", "priceId": "price-pro", "price": 19.0, "tokenAllowance": 500.0, "interval": "month"}], )"
               R"("topUps": [{"priceId": "pack-1", "tokenAmount": 100.0, "bonusToken": 10.0, "price": 5.0}], )"
               R"("subscriptionSwitch": {"priceId": "price-pro", "planName": "Pro", "price": 19.0, "tokenAllowance": 500.0, "nextBillingDate": "2030-01-01", "hasDefaultPaymentMethod": true}, )"
               R"("billingBusy": true, "tokensBusy": false, "billingMessage": "", "billingMessageCode": "", "paymentUrl": "https://checkout.example.test/t1", )"
               R"("coupon": {"code": "SAVE", "valid": true, "busy": false, "discountPrice": null, "amountOff": null, "percentOff": 0.0}})");
}

TEST (AuthStatePayload, BonusesAndRecordsFollowTheirRules)
{
    struct Case
    {
        const char* what;
        juce::String status, pricingId;
        double bonus;
        bool hasSubscriptionRecord;
    };

    const std::vector<Case> cases {
        { "active plan with a bonus", "active", "price-basic", 10.0, true },
        { "a trial gets none", "trialing", "price-basic", 0.0, true },
        { "no pricing id gets none but still a record", "active", "", 0.0, true },
        { "no subscription at all", "", "", 0.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AuthState s;
        s.profile.subscriptionStatus = c.status;
        s.profile.subscriptionPricingId = c.pricingId;
        s.topUps.push_back ({ "pack-1", 100.0, 5.0, { { "price-basic", 10.0 } } });
        s.subscriptionSwitch.planName = "set, but no price id";

        const auto payload = account::makeAuthPayload (s);
        EXPECT_EQ ((double) payload["topUps"][0]["bonusToken"], c.bonus);
        EXPECT_EQ (payload["user"]["userSubscription"].isObject(), c.hasSubscriptionRecord);
        EXPECT_TRUE (payload["subscriptionSwitch"].isVoid());
    }
}
