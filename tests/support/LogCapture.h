#pragma once

#include "foundation/Log.h"
#include "foundation/LogSink.h"

namespace quill_ark::testing
{

/** Turns the process's log up to a level for the life of the object and
    reads back what was written to it meanwhile. */
class LogCapture
{
public:
    explicit LogCapture (log::Level level = log::trace)
        : previous ((log::Level) log::getSink().getLevel())
    {
        auto& sink = log::getSink();
        sink.setLevel (level);
        sink.open();
        sink.flush();
        file = sink.getCurrentFile();
        start = file.getSize();
    }

    ~LogCapture() { log::getSink().setLevel (previous); }

    /** Everything written since the capture began. */
    juce::String text() const
    {
        log::getSink().flush();
        juce::FileInputStream in (file);
        in.setPosition (start);
        return in.readEntireStreamAsString();
    }

    bool contains (const juce::String& part) const { return text().contains (part); }

    int count (const juce::String& part) const
    {
        int n = 0;
        const auto all = text();
        for (int i = all.indexOf (part); i >= 0; i = all.indexOf (i + 1, part))
            ++n;
        return n;
    }

private:
    log::Level previous;
    juce::File file;
    juce::int64 start = 0;
};

} // namespace quill_ark::testing
