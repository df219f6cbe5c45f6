/*
 * Feeds literal JSON answers to the account readers and checks which key wins when several could
 * supply a value, what default fills a gap and which entries are dropped. It also covers the
 * failure sentences, the encoded profile that is stored and read back, and the helpers that encode
 * and mask text.
 */
#include "account/AccountJson.h"
#include "account/AccountText.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}
} // namespace

TEST (AccountJson, TheProfileIsFoundWhereverTheServicePutsIt)
{
    struct Case
    {
        const char* what;
        const char* answer;
        const char* username;
        double balance;
        const char* subscriptionId;
        const char* incompleteId;
    };

    // The user object may sit under "data", at the top or be the answer itself. A null record is
    // skipped and the search goes on to the body, giving "p1", but an empty object ends it, so
    // "p2" is not used. A balance sent as the text "5" reads as 5.
    const std::vector<Case> cases {
        { "balance in the user", R"({"data":{"user":{"email":"a@b.c","tokenBalance":3}}})", "", 3, "", "" },
        { "balance beside the user", R"({"data":{"user":{"email":"a@b.c"},"tokenBalance":7}})", "", 7, "", "" },
        { "a bare user", R"({"email":"a@b.c","username":"ada","tokenBalance":"5"})", "ada", 5, "", "" },
        { "handle for an empty username", R"({"user":{"username":"","handle":"@ada"}})", "@ada", 0, "", "" },
        { "null subscription in the user, record in the body", R"({"user":{"userSubscription":null},"userSubscription":{"pricingId":"p1","status":"active"}})",
          "", 0, "p1", "" },
        { "an empty incomplete record wins over a later one", R"({"user":{"incompleteUserSubscription":{}},"incompleteSubscription":{"pricingId":"p2"}})",
          "", 0, "", "" },
        { "the last place for the incomplete record", R"({"incompleteSubscription":{"pricingId":"p2"}})", "", 0, "", "p2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto profile = account::readUserProfile (json (c.answer));
        EXPECT_EQ (profile.username, c.username);
        EXPECT_EQ (profile.tokenBalance, c.balance);
        EXPECT_EQ (profile.subscriptionPricingId, c.subscriptionId);
        EXPECT_EQ (profile.incompleteSubscriptionPricingId, c.incompleteId);
    }
}

TEST (AccountJson, PlansAndTopUpsFollowTheServicesOrderAndRules)
{
    const auto list = json (R"({
        "subscriptionPlans": [
            {"name":"BASIC","subscriptionPrices":[{"priceId":"b1"}]},
            {"name":"Pro","subscriptionPrices":[{"stripePriceId":"p1","priceId":"x","price":19,"tokenAllowancePerInterval":500,"tokenAllowance":1},{"priceId":"p2"}]},
            {"name":"","subscriptionPrices":[{"priceId":"n"}]},
            {"name":"Empty","subscriptionPrices":[]},
            {"name":"Yearly","subscriptionPrices":[{"interval":"year"}]}],
        "tokenPricings": [
            {"quantity":10},
            {"priceId":"pack","tokenAmount":100,"price":5,"bonus":[
                {"subcriptionPricingId":"s1","subscriptionPricingId":"s2","tokenAmount":9},
                {"subscriptionPricingId":"s3","isActive":false,"tokenAmount":4},
                {"subscriptionPricingId":"s4"},
                {"tokenAmount":2}]}]})");

    const auto plans = account::readPlans (list);
    // Five plans go in and three remain: the one with an empty name and the one without prices are
    // dropped. Yearly stays although its price has no id, which leaves priceId empty.
    ASSERT_EQ (plans.size(), 3u);
    EXPECT_EQ (plans[0].type, "basic");
    // No interval is given for the first two plans: BASIC falls back to "daily", Pro to "month".
    EXPECT_EQ (plans[0].interval, "daily");
    // Only a plan's first price is read, so "p2" is ignored. In it stripePriceId beats priceId,
    // and tokenAllowancePerInterval's 500 beats tokenAllowance's 1.
    EXPECT_EQ (plans[1].priceId, "p1");
    EXPECT_EQ (plans[1].tokenAllowance, 500.0);
    EXPECT_EQ (plans[1].interval, "month");
    EXPECT_EQ (plans[2].priceId, "");
    EXPECT_EQ (plans[2].interval, "year");

    const auto topUps = account::readTopUps (list);
    // The entry without a priceId is dropped. Of the pack's four bonuses, the inactive one and the
    // one without a subscription id go.
    ASSERT_EQ (topUps.size(), 1u);
    ASSERT_EQ (topUps[0].bonuses.size(), 2u);
    // The key spelled "subcriptionPricingId" is read before the correct spelling, so "s1" wins
    // over "s2".
    EXPECT_EQ (topUps[0].bonuses[0].subscriptionPricingId, "s1");
    EXPECT_EQ (topUps[0].bonuses[0].tokenAmount, 9.0);
    EXPECT_EQ (topUps[0].bonuses[1].subscriptionPricingId, "s4");
    EXPECT_EQ (topUps[0].bonuses[1].tokenAmount, 0.0);
}

TEST (AccountJson, RedirectAddressesAndFailureSentences)
{
    EXPECT_EQ (account::extractRedirectUrl (json (R"({"data":{"url":"https://a"},"url":"https://b"})")), "https://a");
    EXPECT_EQ (account::extractRedirectUrl (json (R"({"data":{},"url":"https://b"})")), "https://b");
    EXPECT_EQ (account::extractRedirectUrl (json (R"({"data":{}})")), "");

    // A default response has no status, which reads as no answer; the title is then left out.
    api::Response none;
    EXPECT_EQ (account::describeHttpFailure (none, "Title"), "Could not reach the server. Check your connection.");

    api::Response words;
    words.statusCode = 500;
    words.json = json (R"({"data":{"message":"inner"},"error":"outer"})");
    EXPECT_EQ (account::describeHttpFailure (words, "Title"), "inner");

    api::Response bare;
    bare.statusCode = 502;
    EXPECT_EQ (account::describeHttpFailure (bare, "Could not load billing details"), "Could not load billing details.");
}

TEST (AccountJson, NumbersAreReadTolerantly)
{
    const auto object = json (R"({"n":null,"t":"5 tokens","b":true,"o":{},"z":0})");

    EXPECT_FALSE (account::getOptionalNumber (object, "n").has_value());
    EXPECT_FALSE (account::getOptionalNumber (object, "missing").has_value());
    // The leading number of a text is taken, true counts as 1 and an object as 0; only null and
    // missing give no number.
    EXPECT_EQ (account::getOptionalNumber (object, "t"), 5.0);
    EXPECT_EQ (account::getOptionalNumber (object, "b"), 1.0);
    EXPECT_EQ (account::getOptionalNumber (object, "o"), 0.0);
    EXPECT_EQ (account::getOptionalNumber (object, "z"), 0.0);
    EXPECT_EQ (account::getNumberProperty (object, { "n", "t" }), 5.0);
}

TEST (AccountJson, TheStoredProfileRoundTrips)
{
    const UserProfile profile { "u", "a@b.c", "ada", "https://i", 2.5, "p", "active", "q", "ko" };
    const auto text = account::encodeProfile (profile);

    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith (R"({"id": "u", "email": "a@b.c", "username": "ada", "profileThumbnailUrl": "https://i", "tokenBalance": 2.5,)"));
    const auto back = account::decodeProfile (text);
    EXPECT_EQ (back.languageId, "ko");
    EXPECT_EQ (back.tokenBalance, 2.5);
    EXPECT_EQ (back.incompleteSubscriptionPricingId, "q");
    EXPECT_TRUE (account::decodeProfile ("not json").email.isEmpty());
}

TEST (AccountJson, CharactersAboveUFFFFSurviveTheStoredProfile)
{
    UserProfile profile;
    profile.username = juce::String (juce::CharPointer_UTF8 ("Ada \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e \xc3\xa9"));
    profile.email = juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80@example.org"));

    const auto back = account::decodeProfile (account::encodeProfile (profile));

    EXPECT_EQ (back.username, profile.username);
    EXPECT_EQ (back.email, profile.email);
}

TEST (AccountText, EncodingAndMasking)
{
    EXPECT_EQ (account::percentEncode ("price_1-a.b~c"), "price_1-a.b~c");
    EXPECT_EQ (account::percentEncode ("a b/c(d)&e"), "a%20b%2Fc%28d%29%26e");
    EXPECT_EQ (account::percentEncode (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"))), "%C3%A9");
    // percentEncode leaves dots as they are, so "." and ".." would reach the address and change
    // its path; they have to be refused.
    EXPECT_FALSE (account::isUsablePathSegment (".."));
    EXPECT_FALSE (account::isUsablePathSegment ("."));
    EXPECT_FALSE (account::isUsablePathSegment (""));
    EXPECT_TRUE (account::isUsablePathSegment ("u-1"));

    EXPECT_EQ (account::maskEmail ("ada@example.org"), "***@example.org");
    // Without an at sign there is no domain to keep, so everything is hidden; an empty text stays
    // empty.
    EXPECT_EQ (account::maskEmail ("no-at-sign"), "***");
    EXPECT_EQ (account::maskEmail (""), "");
    EXPECT_EQ (account::maskCode ("SAVE10"), "***");
}

TEST (AccountJson, AStoredProfileNestedTooDeeplyIsRefused)
{
    // Another program can write the keychain item; the parse must not follow
    // it down until the stack runs out.
    const auto text = "{\"id\":\"u\",\"x\":" + juce::String::repeatedString ("[", 200000);
    // The id stands before the nested part, so an empty one shows that the whole text was refused
    // and not just its tail.
    EXPECT_TRUE (account::decodeProfile (text).id.isEmpty());
}
