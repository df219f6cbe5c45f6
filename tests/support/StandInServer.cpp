/*
 * Serves scripted replies over loopback HTTP from inside the test process and records what clients
 * send. A test scripts replies by method and path; a handler picks the next one, records the
 * request, then answers, perhaps slowly, partly or not at all. Handlers run on the server's
 * threads while the test calls in from its own, so scripts and records share one lock. Long waits
 * are cut into short sleeps that releaseHangs() and the destructor can end.
 */
#include "StandInServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quill_ark::testing
{
namespace
{
bool equalsIgnoringCase (const std::string& a, const std::string& b)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}
} // namespace

// The first match wins when a header is repeated. An empty result can mean an absent header or an
// empty one; hasHeader() tells them apart.
std::string RecordedRequest::header (const std::string& name) const
{
    for (auto& [key, value] : headers)
        if (equalsIgnoringCase (key, name))
            return value;

    return {};
}

bool RecordedRequest::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(), [&] (auto& h) { return equalsIgnoringCase (h.first, name); });
}

Reply Reply::json (int status, std::string body)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    return r;
}

Reply Reply::text (int status, std::string body, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    r.contentType = std::move (contentType);
    return r;
}

// Like the other modifiers below, it changes a copy and returns it, so calls can be chained and a
// shared base reply stays as it was.
Reply Reply::withHeader (std::string name, std::string value) const
{
    auto r = *this;
    r.headers.emplace_back (std::move (name), std::move (value));
    return r;
}

Reply Reply::withDelay (int ms) const
{
    auto r = *this;
    r.delayMs = ms;
    return r;
}

Reply Reply::hangingAfterHeaders (std::size_t bytesSentFirst) const
{
    auto r = *this;
    r.hangAfterHeaders = true;
    r.bytesBeforeEnd = bytesSentFirst;
    return r;
}

Reply Reply::droppingAfter (std::size_t bytesSentFirst) const
{
    auto r = *this;
    r.dropConnection = true;
    r.bytesBeforeEnd = bytesSentFirst;
    return r;
}

Reply Reply::trickling (int msPerByte) const
{
    auto r = *this;
    r.trickleMs = msPerByte;
    return r;
}

Reply Reply::refusingToRead() const
{
    auto r = *this;
    r.refuseToRead = true;
    return r;
}

Reply Reply::discardingBody() const
{
    auto r = *this;
    r.discardBody = true;
    return r;
}

// The lock guards scripts, used and recorded. The two atomics are read without it, so a pausing
// handler never blocks the test or other requests.
struct StandInServer::Impl
{
    httplib::Server server;
    std::thread listener;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, std::vector<Reply>> scripts;
    std::map<std::string, std::size_t> used;
    std::vector<RecordedRequest> recorded;
    std::atomic<bool> stopping { false };
    std::atomic<int> releases { 0 };

    static std::string keyOf (const std::string& method, const std::string& path) { return method + " " + path; }

    // Each request uses up one reply, and the last one repeats. With two replies, index runs 0, 1,
    // 2 and min (2, 1) picks the second again for the third request. An empty sequence counts as
    // not scripted.
    Reply nextReply (const std::string& method, const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = scripts.find (keyOf (method, path));

        if (found == scripts.end() || found->second.empty())
            return Reply::json (404, R"({"error":"not scripted"})");

        auto& index = used[found->first];
        const auto& replies = found->second;
        return replies[std::min (index++, replies.size() - 1)];
    }

    void record (const httplib::Request& request, std::string body, std::size_t bodyBytes)
    {
        RecordedRequest r;
        r.bodyBytes = bodyBytes;
        r.method = request.method;
        r.path = request.path;
        r.target = request.target;
        r.body = std::move (body);

        for (auto& [name, value] : request.headers)
            r.headers.emplace_back (name, value);

        {
            // The lock is given up before the notification, so a woken waiter does not run
            // straight into it.
            const std::lock_guard<std::mutex> guard (lock);
            recorded.push_back (std::move (r));
        }

        changed.notify_all();
    }

    /** Sleeps in short steps; false when the wait was ended early. */
    bool pause (int ms, const std::function<bool()>& keepGoing = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        // Comparing with the count at the start means a release ends the pauses under way, while
        // one that begins later waits as usual.
        const auto releasesAtStart = releases.load();

        while (std::chrono::steady_clock::now() < end)
        {
            if (stopping || releases != releasesAtStart || (keepGoing && ! keepGoing()))
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }

    void answer (const httplib::Request& request, httplib::Response& response, const Reply& reply)
    {
        // The result is ignored on purpose of the flow: a delay cut short still goes on to send
        // the reply.
        if (reply.delayMs > 0)
            pause (reply.delayMs);

        response.status = reply.status;

        for (auto& [name, value] : reply.headers)
            response.set_header (name, value);

        if (reply.trickleMs > 0)
        {
            // Copies are captured because the provider runs after this method has returned, when
            // the handler's reply no longer exists.
            const auto body = reply.body;
            const auto stepMs = reply.trickleMs;

            response.set_content_provider (
                body.size(),
                reply.contentType,
                [this, body, stepMs] (std::size_t offset, std::size_t, httplib::DataSink& sink)
                {
                    // Sends one byte per call, and httplib calls again with the offset moved on:
                    // 20 bytes at 50 ms each take at least a second. Returning false gives up the
                    // transfer.
                    return pause (stepMs, [&sink] { return sink.is_writable(); }) && sink.write (body.data() + offset, 1);
                });

            return;
        }

        if (! reply.hangAfterHeaders && ! reply.dropConnection)
        {
            response.set_content (reply.body, reply.contentType.c_str());
            return;
        }

        const auto body = reply.body;
        // The full body size is announced, but only this much is sent. With a body of 10 and a
        // limit of 4, the first call writes 4 bytes; the next comes with offset 4 and hangs or
        // drops. The limit must be below the body's size for the reply to end short.
        const auto first = std::min (reply.bytesBeforeEnd, body.size());
        const auto hang = reply.hangAfterHeaders;

        response.set_content_provider (
            body.size(),
            reply.contentType,
            [this, body, first, hang] (std::size_t offset, std::size_t, httplib::DataSink& sink)
            {
                if (offset < first)
                    return sink.write (body.data() + offset, first - offset);

                // Hanging wins when both flags are set. The wait ends on a release, on shutdown or
                // when the client goes away, and the connection is then dropped.
                if (hang)
                    pause (24 * 60 * 60 * 1000, [&sink] { return sink.is_writable(); });

                return false;
            });

        (void) request;
    }

    void handle (const httplib::Request& request, httplib::Response& response)
    {
        const auto reply = nextReply (request.method, request.path);
        // Recording comes before answering, so waitForRequests() can return while the reply is
        // still delayed or hanging.
        record (request, request.body, request.body.size());
        answer (request, response, reply);
    }

    void handleWithReader (const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader)
    {
        const auto reply = nextReply (request.method, request.path);

        if (reply.refuseToRead)
        {
            // Recorded before the wait, with no body, so a test can see the request arrive while
            // its upload is stalled.
            record (request, {}, 0);
            pause (24 * 60 * 60 * 1000);
            response.status = 500;
            return;
        }

        std::string body;
        std::size_t bytes = 0;
        reader ([&body, &bytes, discard = reply.discardBody] (const char* data, std::size_t size)
        {
            // Bytes are counted even when the body is discarded, so a large upload can be measured
            // without being kept in memory.
            bytes += size;

            if (! discard)
                body.append (data, size);

            return true;
        });

        record (request, std::move (body), bytes);
        answer (request, response, reply);
    }
};

StandInServer::StandInServer()
    : impl (std::make_unique<Impl>())
{
    auto& s = impl->server;
    auto* i = impl.get();

    const auto plain = [i] (const httplib::Request& rq, httplib::Response& rs) { i->handle (rq, rs); };
    const auto reading = [i] (const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader& rd)
    { i->handleWithReader (rq, rs, rd); };

    s.Get (".*", plain);
    s.Delete (".*", plain);
    // Methods that carry a body use a content reader, which lets the handler choose the reply
    // before any body is read and leave the body unread.
    s.Post (".*", httplib::Server::HandlerWithContentReader (reading));
    s.Put (".*", httplib::Server::HandlerWithContentReader (reading));
    s.Patch (".*", httplib::Server::HandlerWithContentReader (reading));

    // One request per connection, so a dropped or hanging reply cannot affect a later request on
    // the same connection.
    s.set_keep_alive_max_count (1);
    // A small receive window makes an unread upload stall after a few
    // megabytes instead of vanishing into socket buffers.
    s.set_socket_options ([] (int socket)
    {
        const int yes = 1, window = 64 * 1024;
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        ::setsockopt (socket, SOL_SOCKET, SO_RCVBUF, &window, sizeof (window));
    });

    // Binding happens before the thread starts, so the port is known here and origin() needs no
    // synchronisation.
    boundPort = s.bind_to_any_port ("127.0.0.1");
    impl->listener = std::thread ([i] { i->server.listen_after_bind(); });

    // Waiting here means the server is running before a test sends anything, and before the
    // destructor can call stop().
    while (! s.is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

StandInServer::~StandInServer()
{
    // The flag is set first so that paused handlers return; otherwise join() could wait on a hang
    // of up to a day.
    impl->stopping = true;
    impl->server.stop();
    impl->listener.join();
}

std::string StandInServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

std::string StandInServer::url (const std::string& path) const
{
    return origin() + path;
}

void StandInServer::on (const std::string& method, const std::string& path, Reply reply)
{
    onSequence (method, path, { std::move (reply) });
}

void StandInServer::onSequence (const std::string& method, const std::string& path, std::vector<Reply> replies)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    const auto key = Impl::keyOf (method, path);
    impl->scripts[key] = std::move (replies);
    // Scripting the same method and path again starts from the first new reply, however many old
    // ones were used.
    impl->used[key] = 0;
}

std::vector<RecordedRequest> StandInServer::requests() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->recorded;
}

std::size_t StandInServer::requestCount() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->recorded.size();
}

bool StandInServer::waitForRequests (std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (impl->lock);
    // The count covers the server's whole life, so requests already recorded satisfy it at once.
    // The wait gives up the lock, which lets handlers record.
    return impl->changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return impl->recorded.size() >= count; });
}

void StandInServer::releaseHangs()
{
    ++impl->releases;
}

int StandInServer::unusedPort()
{
    const auto socket = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname() then reads back. The socket
    // never listens and is closed, so connections are refused as long as nothing else takes the
    // port.
    address.sin_port = 0;
    ::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address));

    socklen_t length = sizeof (address);
    ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (socket);
    return ntohs (address.sin_port);
}

} // namespace quill_ark::testing
