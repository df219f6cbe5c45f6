#pragma once

#include "AudioFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace quill_ark::testing
{

/** A small audio file whose header lies, or that was cut short, and what
    reading it must give. */
struct LyingAudio
{
    juce::File file;
    /** It must be read as at least leastFrames and at most mostFrames frames;
        both -1: it must be refused. */
    juce::int64 leastFrames = -1, mostFrames = -1;
    /** The key detection's root for the whole file: 9 (A) for what holds
        enough of the tone the files are made from, -1 (no estimate) for
        the rest. */
    int keyRoot = -1;

    bool refused() const noexcept { return mostFrames < 0; }
};

namespace lying_audio
{
inline juce::File hostileFixture (const char* name)
{
    return juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile").getChildFile (name);
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

inline void putLE32 (juce::MemoryBlock& block, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        block[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

inline void putBE32 (juce::MemoryBlock& block, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        block[at + (size_t) i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

/** Where a four-character chunk id first occurs, after the file's own id. */
inline size_t chunkAt (const juce::MemoryBlock& block, const char* id)
{
    for (size_t i = 4; i + 4 <= block.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (block.getData()) + i, id, 4) == 0)
            return i;

    return 0;
}

inline juce::File written (const juce::File& file, const juce::MemoryBlock& block)
{
    file.replaceWithData (block.getData(), block.getSize());
    return file;
}

/** Makes a FLAC file's STREAMINFO declare this many frames (the low 36
    bits of the 8 bytes after the frame sizes). */
inline void declareFlacFrames (juce::MemoryBlock& flac, juce::uint64 declared)
{
    constexpr size_t streamInfo = 8; // after "fLaC" and the block's header

    for (int i = 0; i < 4; ++i)
        flac[streamInfo + 14 + (size_t) i] = (char) ((declared >> (8 * (3 - i))) & 0xff);

    flac[streamInfo + 13] = (char) (((juce::uint8) flac[streamInfo + 13] & 0xf0) | ((declared >> 32) & 0x0f));
}

/** A 96-byte RF64 file whose ds64 chunk claims 6,925 hours of stereo 16-bit
    44.1 kHz audio; 16 bytes of samples follow. */
inline juce::MemoryBlock rf64Claiming6925Hours()
{
    juce::MemoryOutputStream out;
    const auto claimed = (juce::uint64) 6925 * 3600 * 44100 * 4;
    out.write ("RF64", 4);  out.writeInt ((int) 0xffffffff);  out.write ("WAVE", 4);
    out.write ("ds64", 4);  out.writeInt (28);
    out.writeInt64 ((juce::int64) claimed + 36);  out.writeInt64 ((juce::int64) claimed);
    out.writeInt64 ((juce::int64) claimed / 4);  out.writeInt (0);
    out.write ("fmt ", 4);  out.writeInt (16);
    out.writeShort (1);  out.writeShort (2);  out.writeInt (44100);  out.writeInt (44100 * 4);
    out.writeShort (4);  out.writeShort (16);
    out.write ("data", 4);  out.writeInt ((int) 0xffffffff);
    out.writeRepeatedByte (0, 16);
    return out.getMemoryBlock();
}
} // namespace lying_audio

/** Cut, lying, zero- and many-channel files in every format the registry
    reads, written into the folder: a few lines of code each, plus the
    hostile fixtures. `frames` is the length of the honest files they start
    from. */
inline std::vector<LyingAudio> makeLyingAudio (const juce::File& folder)
{
    using namespace lying_audio;
    constexpr int frames = 96000; // long enough to be taken as a reference
    constexpr double rate = 44100.0;
    const auto sine = makeSine (2, frames, rate);
    std::vector<LyingAudio> table;

    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;

    const auto honest = folder.getChildFile ("honest.wav");
    writeAudioFile (wavFormat, honest, sine, rate, 16);
    const auto wav = bytesOf (honest);
    const auto wavData = chunkAt (wav, "data");
    const auto wavFormatChunk = chunkAt (wav, "fmt ");

    // What a recorder writing to a pipe leaves: both sizes at their maximum.
    {
        auto block = wav;
        putLE32 (block, 4, 0xffffffff);
        putLE32 (block, wavData + 4, 0xffffffff);
        table.push_back ({ written (folder.getChildFile ("sizes-ffffffff.wav"), block), frames, frames, 9 });
    }

    // Cut in the middle of its samples, the header unchanged.
    {
        juce::MemoryBlock block (wav.getData(), wavData + 8 + (size_t) frames * 2);
        table.push_back ({ written (folder.getChildFile ("cut.wav"), block), frames / 2, frames / 2, 9 });
    }

    for (const auto channels : { 0, 100, 65535 })
    {
        auto block = wav;
        block[wavFormatChunk + 10] = (char) (channels & 0xff);
        block[wavFormatChunk + 11] = (char) (channels >> 8);
        table.push_back ({ written (folder.getChildFile (juce::String (channels) + "-channels.wav"), block) });
    }

    table.push_back ({ written (folder.getChildFile ("claims-6925-hours.wav"), rf64Claiming6925Hours()), 4, 4 });
    table.push_back ({ hostileFixture ("wav-claims-4GiB-60-bytes.wav"), 0, 60 });
    table.push_back ({ hostileFixture ("wav-65535-channels-60-bytes.wav") });

    // AIFF: the frame count in COMM and the SSND size at their maximum.
    {
        const auto file = folder.getChildFile ("honest.aiff");
        writeAudioFile (aiffFormat, file, sine, rate, 16);
        auto block = bytesOf (file);
        const auto comm = chunkAt (block, "COMM");
        const auto ssnd = chunkAt (block, "SSND");
        putBE32 (block, comm + 10, 0xffffffff);
        putBE32 (block, ssnd + 4, 0xffffffff);
        table.push_back ({ written (folder.getChildFile ("frames-ffffffff.aiff"), block), frames, frames, 9 });

        block[comm + 8] = 0;
        block[comm + 9] = 0;
        table.push_back ({ written (folder.getChildFile ("0-channels.aiff"), block) });
    }
    table.push_back ({ hostileFixture ("aiff-endless-loop-180-bytes.aif") });
    table.push_back ({ hostileFixture ("aiff-cate-overread-619-bytes.aif") });

    // FLAC: STREAMINFO declares 20 M frames; and a FLAC cut in half.
    {
        const auto file = folder.getChildFile ("honest.flac");
        writeAudioFile (flacFormat, file, sine, rate, 16);
        auto block = bytesOf (file);
        declareFlacFrames (block, 20000000);
        table.push_back ({ written (folder.getChildFile ("declares-20M-frames.flac"), block), frames, frames, 9 });

        const auto original = bytesOf (file);
        juce::MemoryBlock cut (original.getData(), original.getSize() / 2);
        table.push_back ({ written (folder.getChildFile ("cut.flac"), cut), 0, frames, 9 });
    }

    // Ogg Vorbis cut in half.
    {
        const auto file = folder.getChildFile ("honest.ogg");
        writeAudioFile (oggFormat, file, sine, rate, 16, 4);
        const auto original = bytesOf (file);
        juce::MemoryBlock cut (original.getData(), original.getSize() / 2);
        table.push_back ({ written (folder.getChildFile ("cut.ogg"), cut), 0, frames });
    }

    // MP3 cut to its first 171 bytes (less than a whole frame: refused),
    // and the hostile ones. The row stays without lame: its file is then
    // missing, and the test says so.
    {
        const auto mp3 = folder.getChildFile ("honest.mp3");
        const auto cutMp3 = folder.getChildFile ("cut-171-bytes.mp3");

        if (encodeMp3 (honest, mp3))
        {
            const auto original = bytesOf (mp3);
            written (cutMp3, juce::MemoryBlock (original.getData(), juce::jmin ((size_t) 171, original.getSize())));
        }

        table.push_back ({ cutMp3 });
    }
    table.push_back ({ hostileFixture ("truncated-300-bytes.mp3") });
    table.push_back ({ hostileFixture ("mp3-decoder-writes-past-array-15-bytes.mp3") });

    return table;
}

} // namespace quill_ark::testing
