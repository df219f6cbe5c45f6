#pragma once

#include "page/PageView.h"

namespace quill_ark
{

/** A page view without a page, for tests: it records every event that would
    have reached the page and lets a test play the page's part. */
class RecordingPageView final : public PageView
{
public:
    struct Sent
    {
        juce::String name;
        juce::var payload;
        double sentAtMs = 0.0; ///< juce::Time::getMillisecondCounterHiRes() when sent
    };

    bool visible = true;
    std::vector<Sent> sent;

    bool isPageVisible() const override { return visible; }

    /** Plays a finished page load. */
    void simulatePageLoaded() const { notifyPageLoaded(); }

    /** Payloads sent under one name, oldest first. */
    std::vector<juce::var> sentNamed (const juce::String& name) const
    {
        std::vector<juce::var> result;

        for (const auto& s : sent)
            if (s.name == name)
                result.push_back (s.payload);

        return result;
    }

protected:
    void deliverToPage (const juce::String& eventName, const juce::var& payload) override
    {
        sent.push_back ({ eventName, payload, juce::Time::getMillisecondCounterHiRes() });
    }
};

} // namespace quill_ark
