#pragma once

#include "../WireFormat.h"

#include <glib.h>

#include <functional>

namespace quill_ark
{

/** The helper's end of the socket to the plug-in, watched on the GLib main
    loop. Frames are handed to onFrame one by one; end of file, a read error
    or a malformed frame calls onClosed once, after which nothing else is
    read. All of it runs on the GTK main thread. */
class HelperChannel
{
public:
    explicit HelperChannel (int socketDescriptor);
    ~HelperChannel();

    /** The reason onClosed is given when the plug-in closed its end, in
        the middle of a read or of a send: the normal way for the helper to
        end. */
    static constexpr const char* endOfStreamReason = "the plug-in closed the connection";

    std::function<void (const wire::Frame&)> onFrame;
    std::function<void (const char* reason)> onClosed;

    void start();

    /** Sends a frame, blocking until it is written: the plug-in reads on its
        message thread and never blocks on us, so this cannot deadlock.
        Returns false, having closed the channel, when it cannot be written. */
    bool send (wire::MessageType type, std::vector<std::string> fields);

    bool isClosed() const noexcept { return closed; }

private:
    int socket;
    guint watch = 0;
    bool closed = false;
    wire::FrameReader reader { wire::maxBodyToHelper };

    static gboolean readable (gint, GIOCondition, gpointer self);
    bool readAvailable();
    void close (const char* reason);
};

} // namespace quill_ark
