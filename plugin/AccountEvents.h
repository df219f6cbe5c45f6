#pragma once

#include "page/PageView.h"

#include "account/AuthService.h"

namespace quill_ark
{

/** The page's account and billing events and the "auth" state sent back.

    The editor owns one: it holds the process's shared AuthService for the
    editor's life, registers the handlers with the page view, and calls
    sendAuthState() from its change listener (add it with
    getService().addChangeListener) and from its full state pushes. Every
    member runs on the message thread; the handlers only queue work or
    change the account state, and send nothing back themselves. */
class AccountEvents
{
public:
    explicit AccountEvents (PageView& view);

    /** Registers, in this order: "signIn", "cancelSignIn",
        "openVerificationUrl", "signOut", "requestBilling",
        "requestTokenBalance", "subscribe", "checkCoupon",
        "confirmSubscriptionChange", "buyTokens", "openPaymentPage",
        "openBillingPortal",
        "cancelSubscription", "cancelIncompleteSubscription", "setLanguage". */
    void registerHandlers();

    /** Loads the stored session (only the process's first call reads the
        keychain) and queues a billing refresh. The editor calls it when it
        is first shown: hosts build and destroy editors they never show, and
        those must read no keychain and send no request. */
    void start();

    /** Sends "auth" with the current account state (dropped while the page
        is hidden). */
    void sendAuthState();

    /** The shared account service this object holds. */
    AuthService& getService() noexcept { return *service; }

private:
    PageView& view;
    juce::SharedResourcePointer<AuthService> service;

    JUCE_DECLARE_NON_COPYABLE (AccountEvents)
};

} // namespace quill_ark
