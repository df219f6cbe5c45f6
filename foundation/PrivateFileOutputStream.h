#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark
{

/** An output stream on a file readable by the user only (mode 0600), for logs
    and archives of them. It never follows a symbolic link at the file's name:
    a new file is created exclusively, and an existing one is continued only
    when it is a plain file of this user's with no other name. Every write
    goes to the file's end (O_APPEND), so several streams on one file (two
    plug-in formats logging in one process) never write over each other; a
    flush is one write, so what was written between two flushes stays
    together. Writes are buffered until flush(). One thread at a time. */
class PrivateFileOutputStream : public juce::OutputStream
{
public:
    enum class Existing
    {
        refuse,  // the file must not exist yet
        append   // continue a plain file of this user's at its end
    };

    PrivateFileOutputStream (const juce::File& file, Existing existing, size_t bufferSize = 16384);

    /** Flushes and closes. */
    ~PrivateFileOutputStream() override;

    bool openedOk() const noexcept { return descriptor >= 0; }

    /** Why opening or the last write failed; ok otherwise. */
    const juce::Result& getStatus() const noexcept { return status; }

    void flush() override;

    /** The file's length as it was after this stream last wrote (other
        writers' lines included), plus what is buffered. */
    juce::int64 getPosition() override { return position; }

    /** The stream only appends: always false. */
    bool setPosition (juce::int64) override { return false; }

    bool write (const void* data, size_t numBytes) override;

private:
    bool writeOut (const char* data, size_t numBytes);
    void readEnd();

    int descriptor = -1;
    juce::Result status = juce::Result::ok();
    juce::int64 position = 0;
    std::vector<char> buffer;
    size_t buffered = 0;

    JUCE_DECLARE_NON_COPYABLE (PrivateFileOutputStream)
};

} // namespace quill_ark
