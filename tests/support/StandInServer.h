#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quill_ark::testing
{

/** One request as the stand-in server received it. */
struct RecordedRequest
{
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // empty when the reply refused to read it or discarded it
    std::size_t bodyBytes = 0;  // the bytes read, kept or not

    /** The first value of a header (name compared ignoring case); "" when absent. */
    std::string header (const std::string& name) const;
    bool hasHeader (const std::string& name) const;
};

/** What the server does with one request. Build with the helpers:
        Reply::json (200, R"({"ok":true})").withHeader ("x-a", "b").withDelay (200) */
struct Reply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType { "application/json" };

    /** Waits this long before answering. */
    int delayMs = 0;
    /** Sends the status, the headers (Content-Length of the whole body) and
        the first `bytesBeforeEnd` bytes of the body, then hangs until the
        client goes away, releaseHangs() or the server stops. */
    bool hangAfterHeaders = false;
    /** Sends the status, the headers and the first `bytesBeforeEnd` bytes of
        the body, then drops the connection. */
    bool dropConnection = false;
    std::size_t bytesBeforeEnd = 0;
    /** When above 0, sends the body one byte at a time with this pause
        before each byte (a server that trickles its answer). */
    int trickleMs = 0;
    /** Never reads the request's body and never answers, until
        releaseHangs() or the server stops (an upload that stalls). */
    bool refuseToRead = false;
    /** Reads the request's body without keeping it (only its size is
        recorded), so a very large upload costs the server no memory. */
    bool discardBody = false;

    static Reply json (int status, std::string body);
    static Reply text (int status, std::string body, std::string contentType = "application/octet-stream");

    Reply withHeader (std::string name, std::string value) const;
    Reply withDelay (int ms) const;
    Reply hangingAfterHeaders (std::size_t bytesSentFirst = 0) const;
    Reply droppingAfter (std::size_t bytesSentFirst) const;
    Reply refusingToRead() const;
    Reply discardingBody() const;
    Reply trickling (int msPerByte) const;
};

/** An HTTP server on 127.0.0.1 with an ephemeral port, in this process, that
    tests script: each method and path (query ignored) gets a reply, or a
    sequence of replies used one per request (the last one repeats);
    anything unscripted gets 404. Every request is recorded with its headers
    and body. Connections are not kept alive, so each request is its own. */
class StandInServer
{
public:
    StandInServer();
    ~StandInServer();

    int port() const noexcept { return boundPort; }

    /** "http://127.0.0.1:<port>" */
    std::string origin() const;

    /** origin() + path */
    std::string url (const std::string& path) const;

    void on (const std::string& method, const std::string& path, Reply reply);
    void onSequence (const std::string& method, const std::string& path, std::vector<Reply> replies);

    /** Every request so far, oldest first. */
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;

    /** Waits until at least `count` requests arrived; false on time-out. */
    bool waitForRequests (std::size_t count, int timeoutMs) const;

    /** Ends every hanging or refusing reply (their connections close). */
    void releaseHangs();

    /** A loopback port on which nothing listens (connections are refused). */
    static int unusedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int boundPort = 0;
};

} // namespace quill_ark::testing
