// Memory of an upload: a 500 MB input sent through the generation upload step
// to the in-process stand-in, against sending it from memory read whole.

#include "Benchmark.h"

#include "services/GenerationUpload.h"
#include "support/StandInServer.h"

#include "foundation/ApiClient.h"
#include "foundation/ApiSettings.h"

#include <unistd.h>

namespace quill_ark::bench
{
namespace
{
    constexpr double mebibyte = 1024.0 * 1024.0;

    /** Peak resident growth, in MiB, while the work runs. */
    template <typename Work>
    double peakGrowth (Work&& work)
    {
        // The resident size is read and the old peak cleared just before the work, so earlier
        // peaks do not count: a start of 60 MiB and a peak of 84 MiB give 24.
        const auto before = residentBytes();
        resetPeakMemory();
        work();
        return (double) (peakResidentBytes() - before) / mebibyte;
    }
} // namespace

Measurement uploadMemory()
{
    return { "upload-memory", "Peak resident growth while a 500 MB input uploads to the in-process stand-in, MiB", []
    {
        Figure f;
        f.unit = "MiB";
        f.baselineName = "the same file read whole, then sent";
        f.goal = "under 32 MiB";

        const ScratchFolder scratch;
        const auto file = scratch.folder.getChildFile ("context.wav");
        // truncate resizes a file that exists but does not create one, so the file is made first.
        // Growing it writes no data; the input reads back as zeros.
        file.create();

        if (::truncate (file.getFullPathName().toRawUTF8(), (off_t) generation::maxUploadBytes) != 0)
            return f.nothingMeasured = "could not make the input file", f;

        testing::StandInServer server;
        api::setOriginsForTesting (server.origin(), server.origin());

        const auto presign = api::resolve ("/dialogs/dialog/media/presign-uploads").fromFirstOccurrenceOf (server.origin(), false, false);
        const auto slotUrl = juce::String (server.url ("/upload/1")) + "?X-Amz-Signature=bench";
        server.on ("POST", presign.toStdString(),
                   testing::Reply::json (200, (R"({"uploads":[{"uploadId":"1","key":"k","uri":"s3://k","url":")" + slotUrl + R"("}]})").toStdString()));
        // The server runs in this process, so a body it kept would count towards the growth being
        // measured.
        server.on ("PUT", "/upload/1", testing::Reply::json (200, "").discardingBody());

        generation::UploadJob job;
        job.label = "audio";
        job.stopRequested = [] { return false; };
        generation::UploadCache cache;
        juce::Array<juce::var> uploaded;
        juce::String error;
        auto ok = false;

        f.value = peakGrowth ([&] { ok = generation::uploadFiles ({ file }, { "bench" }, job, cache, uploaded, error); });

        f.baseline = peakGrowth ([&]
        {
            // The block lives until put returns, so the whole file in memory is part of the
            // baseline's peak.
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            api::put (slotUrl, bytes, "audio/wav");
        });

        // Three requests are expected in this order: the presign POST, the upload step's PUT, then
        // the baseline's PUT. Entry 1 is therefore the measured upload.
        const auto received = server.requests();
        const auto whole = received.size() == 3 && received[1].bodyBytes == (std::size_t) generation::maxUploadBytes;
        f.met = f.value < 32.0;
        f.note = "524,288,000 bytes arrived whole";

        if (! ok || ! whole)
            f.nothingMeasured = ok ? juce::String ("the upload arrived incomplete") : "the upload failed: " + error;

        // The origins outlast this function, so they are put back before anything else runs.
        api::resetOriginsForTesting();
        return f;
    } };
}

} // namespace quill_ark::bench
