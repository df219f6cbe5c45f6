#pragma once

#include "support/AccountFixture.h"

#include <string>

namespace quill_ark::testing
{

/** A stand-in API and a temporary folder for the generation tests, with
    helpers that write input files and script upload slots. */
class GenerationTest : public AccountTest
{
protected:
    /** Writes a file of this content into the test's folder. */
    juce::File writeFile (const juce::String& name, const juce::String& content) const
    {
        const auto file = folder / name;
        file.replaceWithText (content, false, false, "\n");
        return file;
    }

    /** A presign answer of `count` slots whose PUTs go to the stand-in's
        "/upload/<n>", the n-th slot of the whole test numbered from `first`. */
    std::string slotsAnswer (int count, int first = 1) const
    {
        std::string slots;

        for (int i = first; i < first + count; ++i)
        {
            const auto n = std::to_string (i);
            slots += (slots.empty() ? "" : ",") + std::string (R"({"uploadId":"up-)") + n + R"(","key":"media/)" + n + R"(","uri":"s3://media/)"
                     + n + R"(","url":")" + server.url ("/upload/" + n) + R"(?X-Amz-Signature=abc123"})";
        }

        return R"({"uploads":[)" + slots + "]}";
    }

    /** Answers presign requests with fresh slots each time (`perRequest`
        slots a request) and every PUT to them with 200. */
    void scriptUploads (int perRequest, int requests = 4)
    {
        std::vector<Reply> answers;

        for (int r = 0; r < requests; ++r)
            answers.push_back (Reply::json (200, slotsAnswer (perRequest, 1 + r * perRequest)));

        onSequence ("POST", "/dialogs/dialog/media/presign-uploads", answers);

        for (int n = 1; n <= perRequest * requests; ++n)
            server.on ("PUT", "/upload/" + std::to_string (n), Reply::json (200, ""));
    }

    /** The PUTs the stand-in received, oldest first. */
    std::vector<RecordedRequest> puts() const
    {
        std::vector<RecordedRequest> found;

        for (const auto& r : server.requests())
            if (r.method == "PUT")
                found.push_back (r);

        return found;
    }
};

} // namespace quill_ark::testing
