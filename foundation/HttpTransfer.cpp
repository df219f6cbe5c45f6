#include "HttpTransfer.h"
#include "AddressPolicy.h"
#include "Utf8Text.h"

#include <curl/curl.h>

#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace quill_ark::http
{
namespace
{
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

/** Everything the curl callbacks need, alive for one perform(). */
struct Exchange
{
    const Request& request;
    Result& result;
    api::CancelToken* token;
    juce::Thread* thread = juce::Thread::getCurrentThread();

    juce::int64 lastUp = 0, lastDown = 0;
    juce::uint32 lastActivity = juce::Time::getMillisecondCounter();
    bool cancelled = false, idleTimedOut = false, callerAborted = false;
    bool tooLarge = false, sinkRefused = false;

    bool stopRequested() const
    {
        return (token != nullptr && token->isCancelled()) || (thread != nullptr && thread->threadShouldExit());
    }

    int currentStatus (CURL* curl) const
    {
        long code = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &code);
        return (int) code;
    }
};

size_t readBody (char* buffer, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*> (user);

    if (ex.request.body == nullptr)
        return 0;

    const auto read = ex.request.body->read (buffer, (int) juce::jmin ((size_t) (1 << 20), size * count));
    return read < 0 ? CURL_READFUNC_ABORT : (size_t) read;
}

size_t receiveBody (char* data, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*> (user);
    const auto bytes = size * count;
    const auto max = ex.request.maxBodyBytes;

    if (max >= 0 && ex.result.bytesReceived + (juce::int64) bytes > max)
    {
        ex.tooLarge = true;
        return 0;
    }

    ex.result.bytesReceived += (juce::int64) bytes;

    if (ex.request.onBodyData != nullptr)
    {
        if (! ex.request.onBodyData (ex.result.status, data, bytes))
        {
            ex.sinkRefused = true;
            return 0;
        }
    }
    else
    {
        ex.result.body.append (data, bytes);
    }

    return bytes;
}

size_t receiveHeader (char* data, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*> (user);
    const auto bytes = size * count;
    const auto line = utf8::toString (data, bytes).trimEnd();

    if (line.startsWithIgnoreCase ("HTTP/"))
    {
        // A new status line (after an interim 1xx answer) starts a new set.
        ex.result.headers.clear();
        ex.result.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        return bytes;
    }

    const auto colon = line.indexOfChar (':');

    if (colon > 0)
    {
        const auto name = line.substring (0, colon).trim();
        const auto value = line.substring (colon + 1).trim();
        const auto previous = ex.result.headers[name];
        ex.result.headers.set (name, previous.isEmpty() ? value : previous + ", " + value);
    }

    return bytes;
}

int onProgress (void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    juce::ignoreUnused (downTotal);
    auto& ex = *static_cast<Exchange*> (user);
    const auto now = juce::Time::getMillisecondCounter();

    if (ex.stopRequested())
    {
        ex.cancelled = true;
        return 1;
    }

    if (upNow != ex.lastUp || downNow != ex.lastDown)
    {
        ex.lastUp = upNow;
        ex.lastDown = downNow;
        ex.lastActivity = now;
    }

    ex.result.bytesSent = upNow;

    if (ex.request.onUploadProgress != nullptr && ex.request.body != nullptr
        && ! ex.request.onUploadProgress ((juce::int64) upNow, (juce::int64) upTotal))
    {
        ex.callerAborted = true;
        return 1;
    }

    if ((int) (now - ex.lastActivity) >= ex.request.idleTimeoutMs)
    {
        ex.idleTimedOut = true;
        return 1;
    }

    return 0;
}

curl_socket_t openSocket (void* user, curlsocktype, struct curl_sockaddr* address)
{
    auto& ex = *static_cast<Exchange*> (user);
    const auto socket = ::socket (address->family, address->socktype | SOCK_CLOEXEC, address->protocol);

    if (socket < 0)
        return CURL_SOCKET_BAD;

    if (ex.token != nullptr && ! ex.token->attachSocket (socket))
    {
        ex.cancelled = true;
        ::close (socket);
        return CURL_SOCKET_BAD;
    }

    return socket;
}

int closeSocket (void* user, curl_socket_t socket)
{
    auto& ex = *static_cast<Exchange*> (user);

    if (ex.token != nullptr)
        ex.token->detachSocket (socket);

    return ::close (socket);
}

Outcome outcomeOf (CURLcode code, const Exchange& ex)
{
    if (ex.cancelled || (code != CURLE_OK && ex.stopRequested()))
        return Outcome::cancelled;

    if (code == CURLE_OK)
        return Outcome::answered;

    if (code == CURLE_ABORTED_BY_CALLBACK)
        return ex.idleTimedOut ? Outcome::timedOut : (ex.callerAborted ? Outcome::abortedByCaller : Outcome::cancelled);

    if (code == CURLE_WRITE_ERROR)
        return ex.tooLarge ? Outcome::tooLarge : Outcome::sinkFailed;

    if (code == CURLE_FILESIZE_EXCEEDED)
        return Outcome::tooLarge;

    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT)
        return Outcome::noConnection;

    if (code == CURLE_OPERATION_TIMEDOUT)
        return Outcome::timedOut;

    if (code == CURLE_PARTIAL_FILE)
        return Outcome::cutShort;

    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return Outcome::refusedAddress;

    return Outcome::failed;
}

void configureMethod (CURL* curl, const Request& request)
{
    const auto method = request.method.toUpperCase();
    const auto hasBody = request.body != nullptr;

    if (method == "GET" && ! hasBody)
        return;

    if (method == "POST")
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) (hasBody ? request.bodySize : 0));
        return;
    }

    if (method == "PUT")
    {
        curl_easy_setopt (curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt (curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t) (hasBody ? request.bodySize : 0));
        return;
    }

    if (hasBody)
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.bodySize);
    }

    curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
}
} // namespace

juce::String describe (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::answered:        return "answered";
        case Outcome::refusedAddress:  return "address refused";
        case Outcome::noConnection:    return "no connection";
        case Outcome::timedOut:        return "timed out";
        case Outcome::cancelled:       return "cancelled";
        case Outcome::abortedByCaller: return "aborted";
        case Outcome::tooLarge:        return "answer too large";
        case Outcome::cutShort:        return "answer cut short";
        case Outcome::sinkFailed:      return "answer could not be stored";
        case Outcome::failed:          break;
    }

    return "transfer failed";
}

Result perform (const Request& request)
{
    Result result;
    auto* token = request.cancel != nullptr ? request.cancel : api::ScopedCancelToken::current();

    if (! api::isAllowedAddress (request.url))
    {
        result.outcome = Outcome::refusedAddress;
        return result;
    }

    if (api::shouldStop (token))
    {
        result.outcome = Outcome::cancelled;
        return result;
    }

    initialiseCurlOnce();
    auto* curl = curl_easy_init();

    if (curl == nullptr)
        return result;

    Exchange ex { request, result, token };

    curl_slist* headers = nullptr;
    for (auto& line : request.headerLines)
        if (line.isNotEmpty())
            headers = curl_slist_append (headers, line.toRawUTF8());

    // Large bodies would otherwise wait for a "100 Continue" that some
    // servers never send.
    headers = curl_slist_append (headers, "Expect:");

    curl_easy_setopt (curl, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    // A cancelled transfer must not wait out a hanging name lookup when it
    // is cleaned up: stopping a service waits for its request to end.
    curl_easy_setopt (curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);

    if (request.totalTimeoutMs > 0)
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) request.totalTimeoutMs);

    if (request.maxBodyBytes >= 0)
        curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxBodyBytes);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETDATA, &ex);
    curl_easy_setopt (curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt (curl, CURLOPT_CLOSESOCKETDATA, &ex);
    curl_easy_setopt (curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt (curl, CURLOPT_READDATA, &ex);
    configureMethod (curl, request);

    const auto code = curl_easy_perform (curl);

    result.outcome = outcomeOf (code, ex);
    result.status = ex.currentStatus (curl);

    if (result.status < 200)
        result.status = 0;

    curl_off_t length = -1;
    if (curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        result.expectedLength = (juce::int64) length;

    curl_off_t sent = 0;
    if (curl_easy_getinfo (curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK)
        result.bytesSent = juce::jmax (result.bytesSent, (juce::int64) sent);

    curl_easy_cleanup (curl);
    curl_slist_free_all (headers);
    return result;
}

} // namespace quill_ark::http
