/*
 * Sends a script to the page helper over a Unix socket and waits for one line of JSON in reply. It
 * needs a successful connect first, and run answers with an error without one. While waiting, it
 * alternates between polling the socket and pumping the message loop, since the page may need this
 * thread before it can answer.
 */
#include "PageSocket.h"

#include <juce_events/juce_events.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace host_support
{

PageSocket::~PageSocket()
{
    if (socket >= 0)
        ::close (socket);
}

bool PageSocket::connect (const juce::File& folder, int helperPid)
{
    const auto path = folder.getChildFile ("page-" + juce::String (helperPid) + ".sock").getFullPathName().toStdString();
    sockaddr_un address {};

    // sun_path is a fixed array that must also hold the closing zero, so a path that fills it
    // exactly is refused too.
    if (path.size() >= sizeof (address.sun_path))
        return false;

    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socket >= 0 && ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        return true;

    if (socket >= 0)
        ::close (socket);

    // Back to -1, so run reports no connection and the destructor does not close the descriptor a
    // second time.
    socket = -1;
    return false;
}

PageSocket::Answer PageSocket::run (const juce::String& body, int seconds)
{
    if (socket < 0)
        return { false, {}, "not connected" };

    // One line per script.
    const auto line = body.replaceCharacters ("\r\n", "  ").toStdString() + "\n";

    for (size_t sent = 0; sent < line.size();)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // host. A send may take only part of the line, hence the loop.
        const auto n = ::send (socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return { false, {}, "the driver connection is closed" };

        sent += (size_t) n;
    }

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) seconds * 1000;

    for (auto newline = pending.find ('\n'); newline == std::string::npos; newline = pending.find ('\n'))
    {
        // What the page asks of the plug-in meanwhile (its resources) is
        // answered on this, the message thread: keep it running.
        pollfd readable { socket, POLLIN, 0 };

        if (::poll (&readable, 1, 0) <= 0)
        {
            // The signed difference stays right when the millisecond counter wraps to 0.
            if ((int) (end - juce::Time::getMillisecondCounter()) <= 0)
                return { false, {}, "no answer from the page" };

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            continue;
        }

        char buffer[4096];
        const auto n = ::recv (socket, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return { false, {}, "the driver connection is closed" };

        pending.append (buffer, (size_t) n);
    }

    const auto newline = pending.find ('\n');
    const auto answer = juce::JSON::parse (juce::String::fromUTF8 (pending.data(), (int) newline));
    // Bytes past the newline stay in pending, where the next call looks before it reads the
    // socket.
    pending.erase (0, newline + 1);

    if ((bool) answer["ok"])
        return { true, answer["value"], {} };

    return { false, {}, answer["error"].toString() };
}

} // namespace host_support
