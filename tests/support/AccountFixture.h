#pragma once

#include "MessageLoop.h"

#include "support/LogCapture.h"
#include "support/MemoryKeychain.h"
#include "support/StandInApi.h"
#include "support/TemporaryFolder.h"

#include "account/AuthService.h"
#include "plugin/RecordingPageView.h"
#include "foundation/BrowserOpener.h"
#include "foundation/Keychain.h"
#include "foundation/KeychainBackend.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace quill_ark::testing
{

/** A keychain in memory that counts its reads and gives nothing for the
    items named in failingReads, as a keychain whose read timed out. */
class FlakyKeychain final : public KeychainBackend
{
public:
    bool store (const juce::String& service, const juce::String& account, const juce::String& value) override
    {
        return items.store (service, account, value);
    }

    std::optional<juce::String> retrieve (const juce::String& service, const juce::String& account) override
    {
        ++reads;
        return failingReads.contains (account) ? std::nullopt : items.retrieve (service, account);
    }

    bool remove (const juce::String& service, const juce::String& account) override { return items.remove (service, account); }
    bool isAvailable() override { return true; }

    MemoryKeychain items;
    juce::StringArray failingReads;
    std::atomic<int> reads { 0 };
};

/** A keychain that never answers, as on a desktop without a Secret Service. */
class AbsentKeychain final : public KeychainBackend
{
public:
    bool store (const juce::String&, const juce::String&, const juce::String&) override { return false; }
    std::optional<juce::String> retrieve (const juce::String&, const juce::String&) override { return std::nullopt; }
    bool remove (const juce::String&, const juce::String&) override { return false; }
    bool isAvailable() override { return false; }
};

/** A fixture for the account service: a stand-in API, a keychain in memory
    (or the real one), a recording stand-in for the browser opener and waits
    that shortened to milliseconds. The service is the process's shared one,
    created by makeService() after the keychain has been seeded. */
class AccountTest : public StandInApiTest
{
protected:
    static constexpr const char* sessionAccess = "fixture-access-token-7f3a";
    static constexpr const char* sessionRefresh = "fixture-refresh-token-c91e";

    void SetUp() override
    {
        StandInApiTest::SetUp();

        if (! useRealKeychain)
            keychain::setBackendForTesting (&memory);

        // Records each address instead of opening a browser.
        const auto script = folder / "fake-browser";
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedRecord().getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        api::setBrowserProgramForTesting (script.getFullPathName());
    }

    void TearDown() override
    {
        server.releaseHangs();
        service.reset();

        // Lets the browser stand-in run for addresses handed over last.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        api::setBrowserProgramForTesting ("xdg-open");
        keychain::setBackendForTesting (nullptr);
        StandInApiTest::TearDown();
    }

    static AuthService::Timing fastTiming()
    {
        AuthService::Timing t;
        t.browserDelayMs = 20;
        t.fastPollMs = 20;
        t.fastWindowMs = 200;
        t.intervalUnitMs = 10;
        t.slowDownStepMs = 50;
        t.codeLifetimeMs = 3000;
        t.catchUpPauseMs = 20;
        return t;
    }

    /** Takes the shared service and loads the stored session, as the
        editor does when first shown. */
    AuthService& makeService()
    {
        service.emplace();
        (*service)->setTimingForTesting (fastTiming());
        (*service)->loadStoredSession();
        return **service;
    }

    AuthService& auth() { return **service; }

    /** Drops the fixture's account service. As its last holder this stops
        the service's worker and waits for it, so a job it still had (a
        balance refresh a cancelled run asked for) writes nothing to the
        keychain afterwards; a service another object still holds would go
        on, and fails the test. */
    void dropService()
    {
        if (! service.has_value())
            return;

        const auto holders = service->getReferenceCount();
        service.reset();

        if (holders > 1)
            ADD_FAILURE() << "the account service is still held elsewhere (" << holders - 1
                          << " more holder(s)): its worker may still write the keychain";
    }

    /** Stores a session in the keychain as a previous run would have left
        it, after dropping the service of an earlier step: the next service
        must read what is seeded here, not what a late job of the old one
        wrote over it. */
    void seedSession (const juce::String& profileJson = R"({"id":"u-1","email":"ada@example.org","username":"ada","tokenBalance":40,"languageId":"en"})",
                      juce::int64 expiryMs = 0)
    {
        dropService();
        keychain::store ("accessToken", sessionAccess);
        keychain::store ("refreshToken", sessionRefresh);

        if (expiryMs > 0)
            keychain::store ("accessTokenExpiry", juce::String (expiryMs));

        if (profileJson.isNotEmpty())
            keychain::store ("profile", profileJson);
    }

    /** Starts a signed-in service from a seeded session. */
    AuthService& makeSignedInService (const juce::String& profileJson = R"({"id":"u-1","email":"ada@example.org","username":"ada","tokenBalance":40,"languageId":"en","subscriptionPricingId":"price-basic","subscriptionStatus":"active"})")
    {
        seedSession (profileJson);
        return makeService();
    }

    /** Pumps the message loop until the condition holds; false on time-out. */
    template <typename Condition>
    static bool waitUntil (Condition condition, int timeoutMs = 5000)
    {
        return testing::pumpUntil (condition, timeoutMs);
    }

    /** Waits until the busy flags are down and no job is queued or
        running: the flags drop when a job publishes its result, and the
        profile it read reaches the keychain only after that. */
    bool waitForBilling (int timeoutMs = 5000)
    {
        return waitUntil ([this]
        {
            const auto s = auth().getState();
            return ! s.billingBusy && ! s.tokensBusy && auth().isIdleForTesting();
        }, timeoutMs);
    }

    juce::File openedRecord() const { return folder / "opened.txt"; }

    /** The addresses handed to the browser so far, oldest first. */
    juce::StringArray openedAddresses() const
    {
        juce::StringArray lines;
        lines.addLines (openedRecord().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    /** Waits until the browser stand-in has been given `count` addresses. */
    juce::StringArray waitForOpened (int count, int timeoutMs = 5000) const
    {
        waitUntil ([&] { return openedAddresses().size() >= count; }, timeoutMs);
        return openedAddresses();
    }

public:
    /** The address path of an API path. */
    static std::string apiPath (const std::string& path) { return "/prod/api/v1" + path; }

    void on (const std::string& method, const std::string& path, Reply reply) { server.on (method, apiPath (path), std::move (reply)); }

    void onSequence (const std::string& method, const std::string& path, std::vector<Reply> replies)
    {
        server.onSequence (method, apiPath (path), std::move (replies));
    }

    /** The last request of a method and API path; nullopt when none. */
    std::optional<RecordedRequest> lastRequest (const std::string& method, const std::string& path) const
    {
        std::optional<RecordedRequest> found;

        for (const auto& r : server.requests())
            if (r.method == method && r.path == apiPath (path))
                found = r;

        return found;
    }

    std::size_t countRequests (const std::string& method, const std::string& path) const
    {
        std::size_t n = 0;

        for (const auto& r : server.requests())
            if (r.method == method && r.path == apiPath (path))
                ++n;

        return n;
    }

    /** The body of the last request of a method and API path, as one
        normalised line of JSON. */
    juce::String lastBody (const std::string& method, const std::string& path) const
    {
        const auto request = lastRequest (method, path);
        return request.has_value() ? normalJson (request->body) : juce::String ("<no request>");
    }

    static juce::String normalJson (const std::string& text)
    {
        return juce::JSON::toString (juce::JSON::parse (juce::String (text)), true);
    }

protected:
    /** Scripts the three reads of a billing refresh. */
    void answerBillingReads (const std::string& user = R"({"data":{"user":{"id":"u-1","email":"ada@example.org","username":"ada","tokenBalance":12,"languageId":"en"}}})",
                             const std::string& balance = R"({"tokenBalance":15})",
                             const std::string& prices = R"({"subscriptionPlans":[{"name":"Pro","subscriptionPrices":[{"stripePriceId":"price-pro","price":19,"tokenAllowance":500}]}],"tokenPricings":[{"priceId":"pack-1","tokenAmount":100,"price":5}]})")
    {
        on ("GET", "/users/user", Reply::json (200, user));
        on ("GET", "/users/token/balance/available", Reply::json (200, balance));
        on ("GET", "/users/token/prices", Reply::json (200, prices));
    }

    bool useRealKeychain = false;
    MemoryKeychain memory;
    TemporaryFolder folder;
    std::optional<juce::SharedResourcePointer<AuthService>> service;
};

/** A signed-in account and one page event group built on a recording page
    view, its handlers registered; the group goes before the account. */
template <typename Events>
class SignedInEventsTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        makeSignedInService();
        events.emplace (view);
        events->registerHandlers();
    }

    void TearDown() override
    {
        events.reset();
        AccountTest::TearDown();
    }

    RecordingPageView view;
    std::optional<Events> events;
};

} // namespace quill_ark::testing
