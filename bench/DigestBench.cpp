// SHA-256 of generation inputs: our digest against juce::SHA256 on the same
// file, which must give the same text (and so must sha256sum).

#include "Benchmark.h"

#include "services/FileDigest.h"

#include <juce_cryptography/juce_cryptography.h>

namespace quill_ark::bench
{
namespace
{
    // A whole number of MiB, because writeInput writes 1 MiB at a time and would otherwise
    // overshoot.
    constexpr juce::int64 fileBytes = 256 * 1024 * 1024;

    juce::File writeInput (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("input.wav");
        juce::FileOutputStream out (file);
        // 2^18 values of four bytes are 1 MiB, the step of the loop below.
        juce::HeapBlock<juce::uint32> block (1 << 18);
        // The fixed seed gives the same file in every run of the program.
        juce::Random random (42);

        for (juce::int64 written = 0; written < fileBytes; written += (1 << 20))
        {
            for (int i = 0; i < (1 << 18); ++i)
                block[i] = (juce::uint32) random.nextInt();

            out.write (block.get(), 1 << 20);
        }

        out.flush();
        return file;
    }

    /** Best throughput of a few runs, in MB/s (10^6 bytes). */
    template <typename Digest>
    double throughput (Digest&& digest, int runs, juce::String& result)
    {
        double best = 0.0;

        for (int i = 0; i < runs; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // Kept for the caller, which compares the digests after timing. Each run overwrites
            // the last.
            result = digest();
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            // The file is about 268.4 MB, so a run of 0.25 s gives some 1,074 MB/s.
            best = juce::jmax (best, (double) fileBytes / 1.0e6 / seconds);
        }

        return best;
    }

    juce::String sha256sumOf (const juce::File& file)
    {
        juce::ChildProcess process;

        // An empty result means the tool could not be started, which the caller treats as having
        // no reference.
        if (! process.start (juce::StringArray { "sha256sum", file.getFullPathName() }))
            return {};

        // The tool prints the digest, spaces and then the path; only the digest is kept.
        return process.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false);
    }
} // namespace

Measurement digestThroughput()
{
    return { "sha256", "SHA-256 of a 256 MiB input file (page cache warm), MB/s on one core", []
    {
        const ScratchFolder scratch;
        const auto file = writeInput (scratch.folder);
        digest::sha256OfFile (file);  // brings the file into the page cache

        juce::String ours, theirs;
        Figure f;
        f.unit = "MB/s";
        // "unreadable" stands in for a missing digest and is looked for below, since a failed read
        // would otherwise pass as a very fast run.
        f.value = throughput ([&] { return digest::sha256OfFile (file).value_or ("unreadable"); }, 3, ours);
        f.baseline = throughput ([&] { return juce::SHA256 (file).toHexString(); }, 2, theirs);
        f.baselineName = "juce::SHA256 of the same file";
        f.goal = "at least 1000 MB/s with SHA extensions";
        // Provisional: differing digests take it back below, however fast ours was.
        f.met = f.value >= 1000.0;

        // Runs outside the timed work, so starting a process does not affect either figure.
        const auto reference = sha256sumOf (file);

        if (ours == "unreadable")
            f.nothingMeasured = "our digest could not read the file";

        // juce::SHA256 must always agree; sha256sum counts only when it gave an answer.
        if (ours != theirs || (reference.isNotEmpty() && ours != reference))
        {
            f.met = false;
            f.note = "DIGESTS DIFFER: ours " + ours + ", juce " + theirs + ", sha256sum " + reference;
        }
        else
        {
            f.note = "digests equal juce::SHA256's" + juce::String (reference.isNotEmpty() ? " and sha256sum's" : "") + "; CPU has SHA extensions: "
                     + (juce::File ("/proc/cpuinfo").loadFileAsString().contains (" sha_ni") ? "yes" : "no");
        }

        return f;
    } };
}

} // namespace quill_ark::bench
