#pragma once

struct _XDisplay;

/** Keeps the loss of an X server from ending the host.

    Inside a plug-in, JUCE's message thread opens an X connection of its own
    as soon as the first instance is made, whether or not the host has a
    display: with no DISPLAY set it tries ":0", which on a shared or headless
    machine may be a server that belongs to someone else and goes away at any
    moment. When a server goes away, Xlib calls the process-wide I/O error
    handler, whose default (and most hosts') ends the whole process, with the
    host's session still open and other threads still running.

    A guarded connection instead ends quietly: its socket is swapped for a
    descriptor that never becomes ready (so the event loop stops waking up
    for it), a warning is logged, and every later Xlib call on it returns at
    once until its owner closes it. Connections that are not guarded go to
    the handler that was there before.

    Installing the process-wide handler keeps this module loaded until the
    process ends, so that no handler chain can point into unloaded code. */
namespace quill_ark::x_server_loss
{

/** Guards a connection until it is closed; guarding one twice is harmless.
    Any thread. */
void guard (_XDisplay* display);

/** Guards the connection JUCE opened for the plug-in's message thread, if it
    has one. Any thread. */
void guardJuceConnection();

/** Whether the server of a guarded connection has gone away. Any thread. */
bool wasLost (_XDisplay* display);

} // namespace quill_ark::x_server_loss
