#include "foundation/ApiClient.h"
#include "support/LogCapture.h"
#include "support/StandInApi.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quill_ark;
using quill_ark::testing::Reply;
using quill_ark::testing::StandInServer;

namespace
{
// The server and url() used in the tests are inherited from StandInApiTest.
class ApiRequest : public quill_ark::testing::StandInApiTest
{
};

// The server is given full paths, so replies for API calls are registered under this prefix, while
// the calls themselves pass only the part after it. Paths registered without it stand for
// addresses outside the API.
const std::string apiPath = "/prod/api/v1";
} // namespace

TEST_F (ApiRequest, AnAnonymousGetCarriesTheIdentityAndNoToken)
{
    server.on ("GET", apiPath + "/users/user", Reply::json (200, R"({"name":"Ada"})"));

    const auto response = api::get ("/users/user?x=1", {});

    EXPECT_EQ (response.statusCode, 200);
    EXPECT_EQ (api::getStringProperty (response.json, { "name" }), "Ada");
    // An ASSERT, because indexing the first request of an empty list below would be undefined
    // behaviour.
    ASSERT_EQ (server.requestCount(), 1u);

    const auto request = server.requests()[0];
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.target, apiPath + "/users/user?x=1");
    EXPECT_EQ (request.header ("x-application-id"), "Quillark");
    EXPECT_EQ (request.header ("x-client-version"), QUILLARK_CLIENT_VERSION);
    // The expected value is a literal, so a build that reports another system fails here.
    EXPECT_EQ (request.header ("x-client-os"), "linux");
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    EXPECT_FALSE (request.hasHeader ("Refresh"));
    // A GET has no body, so there is no content whose type could be named.
    EXPECT_FALSE (request.hasHeader ("Content-Type"));
}

TEST_F (ApiRequest, TheQueryGoesOutAsWrittenWithOrWithoutABody)
{
    // A std::function lets calls with different signatures share one table, since each lambda
    // fills in its own body and token and takes only the path.
    struct Case
    {
        const char* what;
        std::function<api::Response (const juce::String& path)> send;
        const char* method;
    };

    // The var made from this raw pointer holds a counted reference and frees the object, so it
    // must not be deleted by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty ("a", 1);
    const juce::var body (object);

    const std::vector<Case> cases {
        { "get", [] (const juce::String& path) { return api::get (path, {}); }, "GET" },
        { "post with a JSON body", [&] (const juce::String& path) { return api::post (path, body, {}); }, "POST" },
        { "put with a JSON body", [&] (const juce::String& path) { return api::putJson (path, body, {}); }, "PUT" },
        { "delete", [] (const juce::String& path) { return api::del (path, {}); }, "DELETE" },
    };

    // The escapes show up any decoding on the way: "price%281%29" would become "price(1)", and
    // "a%2Bb" would become "a+b", which a form decoder reads as "a b". The target must match this
    // text byte for byte.
    const std::string query = "?priceId=price%281%29&x=a%2Bb";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.on (c.method, apiPath + "/q", Reply::json (200, "{}"));
        // The server keeps its requests from one case to the next, so each case counts from here
        // and looks at the newest entry.
        const auto count = server.requestCount();

        EXPECT_EQ (c.send ("/q" + query).statusCode, 200);

        ASSERT_EQ (server.requestCount(), count + 1);
        const auto request = server.requests().back();
        EXPECT_EQ (request.method, c.method);
        EXPECT_EQ (request.target, apiPath + "/q" + query);
    }
}

TEST_F (ApiRequest, AnAccessTokenIsSentAsABearerToTheApi)
{
    server.on ("GET", apiPath + "/me", Reply::json (200, "{}"));

    // A line break inside a header value would end the header and start another. The token is
    // expected to lose both characters, so "tok\r\nen" arrives as "token" on a single
    // Authorization line.
    api::get ("/me", "tok\r\nen");

    ASSERT_EQ (server.requestCount(), 1u);
    EXPECT_EQ (server.requests()[0].header ("Authorization"), "Bearer token");
}

TEST_F (ApiRequest, APostSendsOneLineOfJsonWithItsContentTypeAndExtraLines)
{
    server.on ("POST", apiPath + "/requests", Reply::json (201, R"({"id":"r1"})"));

    auto* body = new juce::DynamicObject();
    // The line break must reach the body as a backslash followed by an n, or the JSON would no
    // longer be one line. The raw string compared below holds those two characters.
    body->setProperty ("prompt", "slow\njazz");
    body->setProperty ("bars", 8);

    // The empty third argument is the access token. The last one lists whole header lines, which
    // are added beside the Content-Type rather than in its place.
    const auto response = api::post ("/requests", juce::var (body), {}, api::Reporting::normal, { "Accept-Language: fr" });

    EXPECT_EQ (response.statusCode, 201);
    const auto request = server.requests().at (0);
    EXPECT_EQ (request.method, "POST");
    // The comparison is of exact text, so it also fixes the order of the properties, as they were
    // set, and the spaces after colons and commas.
    EXPECT_EQ (request.body, R"({"prompt": "slow\njazz", "bars": 8})");
    EXPECT_EQ (request.header ("Content-Type"), "application/json");
    EXPECT_EQ (request.header ("Accept-Language"), "fr");
}

TEST_F (ApiRequest, APutWithAVoidBodySendsNoBodyAndNoContentType)
{
    server.on ("PUT", apiPath + "/likes/1", Reply::json (204, ""));

    // A default var is void, which means no body at all, not "null" or "{}". The second call sends
    // an object to the same path, to show that the body and its Content-Type come and go together.
    api::putJson ("/likes/1", juce::var(), {});
    auto* object = new juce::DynamicObject();
    object->setProperty ("liked", true);
    api::putJson ("/likes/1", juce::var (object), {});

    ASSERT_EQ (server.requestCount(), 2u);
    const auto requests = server.requests();
    EXPECT_EQ (requests[0].method, "PUT");
    EXPECT_EQ (requests[0].body, "");
    EXPECT_FALSE (requests[0].hasHeader ("Content-Type"));
    EXPECT_EQ (requests[1].body, R"({"liked": true})");
    EXPECT_EQ (requests[1].header ("Content-Type"), "application/json");
}

TEST_F (ApiRequest, ADeleteIsSentAsDelete)
{
    server.on ("DELETE", apiPath + "/likes/1", Reply::json (200, "{}"));

    EXPECT_EQ (api::del ("/likes/1", {}).statusCode, 200);
    EXPECT_EQ (server.requests().at (0).method, "DELETE");
}

TEST_F (ApiRequest, AFailedAnswerIsStillReadAndParsed)
{
    server.on ("GET", apiPath + "/x", Reply::json (500, R"({"message":"broken"})"));
    quill_ark::testing::LogCapture captured;

    const auto response = api::get ("/x", {});

    EXPECT_EQ (response.statusCode, 500);
    // The names are alternatives tried in turn, not a path into nested objects: this answer has no
    // "error", so the value of "message" is returned.
    EXPECT_EQ (api::getStringProperty (response.json, { "error", "message" }), "broken");
    EXPECT_TRUE (captured.contains ("ERROR") && captured.contains ("  <- 500 {\"message\":\"broken\"}"));
}

// A plain TEST without a server, because the Response is filled in by hand and given straight to
// trace().
TEST (ApiTrace, OnlyAFailedAnswerIsAnErrorNotACancelledOne)
{
    // The level is padded to five characters as in the log, so "INFO " joined with " api" looks
    // for "INFO  api" with two spaces.
    struct Case { int status; const char* failure; const char* level; };

    // Status 0 means there was no answer, and then the failure text decides: "cancelled" is only
    // information, "timed out" is an error. The 503 has no failure text, so its status alone must
    // make it an error.
    for (const auto& c : { Case { 0, "cancelled", "INFO " }, Case { 0, "timed out", "ERROR" }, Case { 503, "", "ERROR" } })
    {
        // A new capture for each case, so that an ERROR line from one case cannot satisfy the
        // next.
        quill_ark::testing::LogCapture captured;
        api::Response response;
        response.statusCode = c.status;
        response.failure = c.failure;

        api::trace (response, api::Reporting::normal);

        EXPECT_TRUE (captured.contains (juce::String (c.level) + " api")) << c.status << " " << c.failure;
    }
}

TEST_F (ApiRequest, AnswersThatAreNotUtf8AreReadWithReplacementCharacters)
{
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string fffd = "\xef\xbf\xbd";

    struct Case
    {
        const char* what;
        std::string body;
        std::string text;
        std::string name; // the "name" field of the parsed answer
    };

    // In the second case 0xF0 0x9F starts a four-byte character that the closing quote cuts off.
    // Both bytes together become one replacement character and the quote is kept, so the JSON
    // still parses and the name is "A" plus that character. The first case is not JSON at all, so
    // its name is empty.
    const std::vector<Case> cases {
        { "a lone lead byte",              "\xfa",                      fffd,                        "" },
        { "a lead byte cut off",           "{\"name\":\"A\xf0\x9f\"}",   "{\"name\":\"A" + fffd + "\"}", "A" + fffd },
        { "a stray continuation byte",     "{\"name\":\"\x80\"}",       "{\"name\":\"" + fffd + "\"}",  fffd },
        { "well-formed text is unchanged", "{\"name\":\"\xc3\xbc\"}",   "{\"name\":\"\xc3\xbc\"}",     "\xc3\xbc" },
    };

    for (const auto& c : cases)
    {
        // Every pass registers the same path again and relies on the newest reply being the one
        // served.
        server.on ("GET", "/answer", Reply::text (200, c.body));

        api::SendOptions options;
        options.isApiRequest = false;
        const auto response = api::send (juce::URL (juce::String (url ("/answer"))), juce::URL::ParameterHandling::inAddress, {}, options);

        EXPECT_EQ (response.statusCode, 200) << c.what;
        EXPECT_EQ (response.text.toStdString(), c.text) << c.what;
        EXPECT_EQ (api::getStringProperty (response.json, { "name" }).toStdString(), c.name) << c.what;
    }
}

TEST_F (ApiRequest, AnAnswerNestedTooDeeplyIsRefusedAndStillShown)
{
    // JUCE's parser would recurse once per bracket until the worker's stack
    // ran out.
    server.on ("GET", apiPath + "/deep", Reply::json (200, std::string (200000, '[')));
    quill_ark::testing::LogCapture captured (log::warn);

    const auto response = api::get ("/deep", {});

    EXPECT_EQ (response.statusCode, 200);
    // Only the parsed value is withheld: the status stays 200 and the text is complete. A caller
    // therefore has to look at json itself and cannot infer from a good status that it was parsed.
    EXPECT_TRUE (response.json.isVoid());
    EXPECT_EQ (response.text.length(), 200000);
    EXPECT_TRUE (captured.contains ("refused an answer of 200000 bytes: nested more than 256 levels deep"));
}

TEST_F (ApiRequest, AnExternalReadSendsOnlyAccept)
{
    server.on ("GET", "/manifest.json", Reply::json (200, R"({"latest":"2.0.0"})"));

    const auto response = api::getExternal (juce::String (url ("/manifest.json")));

    EXPECT_EQ (response.statusCode, 200);
    const auto request = server.requests().at (0);
    EXPECT_EQ (request.header ("Accept"), "application/json");
    // The headers that identify the client are meant for the API and must not reach other hosts.
    EXPECT_FALSE (request.hasHeader ("x-application-id"));
    EXPECT_FALSE (request.hasHeader ("x-client-os"));
}

TEST_F (ApiRequest, RedirectsAreNotFollowedAndTokensNeverLeaveTheApiOrigin)
{
    // A second server listens on a port of its own, which makes it a different origin although the
    // host is the same.
    StandInServer elsewhere;
    elsewhere.on ("GET", "/steal", Reply::json (200, "{}"));
    // The target exists and would answer 200, so a redirect that was followed would show both in
    // the status and in the count of requests at the other server.
    server.on ("GET", apiPath + "/moved", Reply::json (302, "").withHeader ("Location", elsewhere.url ("/steal")));

    const auto redirected = api::get ("/moved", "secret-token");
    EXPECT_EQ (redirected.statusCode, 302);

    // An absolute address given to the API call together with a token is refused before anything
    // is sent: status 0, and nothing arrives at the other server.
    const auto direct = api::get (juce::String (elsewhere.url ("/steal")), "secret-token");
    EXPECT_EQ (direct.statusCode, 0);

    EXPECT_EQ (elsewhere.requestCount(), 0u);
}

TEST_F (ApiRequest, RefusedSchemesAreNeverOpened)
{
    // The file really exists and holds valid JSON, so an empty answer below means the scheme was
    // refused and not that the file was missing.
    const juce::File secret = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quillark-secret.txt");
    secret.replaceWithText ("{\"leaked\":true}");

    for (auto address : { "file://" + secret.getFullPathName(), juce::String ("ftp://127.0.0.1/x"),
                          juce::String ("http://example.org/x"), juce::String ("gopher://127.0.0.1:70/") })
    {
        const auto response = api::getExternal (address);
        EXPECT_EQ (response.statusCode, 0) << address;
        EXPECT_EQ (response.text, "") << address;
        EXPECT_FALSE (response.failure.isEmpty()) << address;
    }

    // The loop uses EXPECT only, since a failing ASSERT would return early and leave the file
    // behind.
    secret.deleteFile();
}

TEST_F (ApiRequest, AnAnswerAboveTheSizeLimitIsRefused)
{
    server.on ("GET", "/big", Reply::text (200, std::string (4096, 'x')));

    api::SendOptions options;
    options.isApiRequest = false;
    // The limit is lowered for this request, so a reply of 4096 bytes is enough to pass it.
    options.maxAnswerBytes = 1000;

    const auto response = api::send (juce::URL (juce::String (url ("/big"))), juce::URL::ParameterHandling::inAddress, {}, options);

    // An answer that is too large counts as no answer: the 200 is dropped and no partial text is
    // handed over, only the reason in failure.
    EXPECT_EQ (response.statusCode, 0);
    EXPECT_EQ (response.text, "");
    EXPECT_TRUE (response.failure.contains ("larger than 1000 bytes"));
    EXPECT_EQ (api::maxAnswerBytes, 16 * 1024 * 1024);
}

TEST_F (ApiRequest, AnAnswerCutShortOrSilentIsNoAnswer)
{
    // The body is 18 bytes long and the connection is dropped before its end. A partial answer
    // must not pass as a 200 with shortened text, so status 0 is expected.
    server.on ("GET", "/cut", Reply::json (200, R"({"a":"0123456789"})").droppingAfter (5));
    server.on ("GET", "/silent", Reply::json (200, R"({"a":1})").hangingAfterHeaders());

    EXPECT_EQ (api::getExternal (juce::String (url ("/cut"))).statusCode, 0);

    api::SendOptions options;
    options.isApiRequest = false;
    options.timeoutMs = 1500;
    const auto started = juce::Time::getMillisecondCounter();
    const auto silent = api::send (juce::URL (juce::String (url ("/silent"))), juce::URL::ParameterHandling::inAddress, {}, options);

    EXPECT_EQ (silent.statusCode, 0);
    EXPECT_EQ (silent.failure, "timed out");
    // The bound is four times the time-out, which leaves room for a slow machine but still catches
    // a request that waits on. The counter is unsigned, so the difference stays right if it wraps
    // between the two readings.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 6000u);
}

TEST_F (ApiRequest, AnAnswerThatTricklesEndsAtTheDeadline)
{
    // A byte every 50 ms is never silent long enough for the time-out.
    server.on ("GET", "/trickle", Reply::json (200, std::string (600, ' ') + "{}").trickling (50));

    api::SendOptions options;
    options.isApiRequest = false;
    options.timeoutMs = 1000;
    // The body is 602 bytes, so at 50 ms each it would take about 30 seconds. The gaps never reach
    // the time-out of one second, so only the deadline of two seconds can end the request, and the
    // bound of ten seconds below lies well between the two.
    options.deadlineMs = 2000;
    const auto started = juce::Time::getMillisecondCounter();
    const auto response = api::send (juce::URL (juce::String (url ("/trickle"))), juce::URL::ParameterHandling::inAddress, {}, options);

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_EQ (response.failure, "timed out");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);

    // By default a request has a deadline a few times its time-out.
    const api::SendOptions defaults;
    EXPECT_GE (defaults.deadlineMs, 2 * defaults.timeoutMs);
    EXPECT_LE (defaults.deadlineMs, 10 * defaults.timeoutMs);
}

TEST_F (ApiRequest, AClientTooOldRefusalIsLatchedOnce)
{
    // The replies are served in turn. They differ in version and text, so a second refusal that
    // overwrote the first would be seen.
    server.onSequence ("GET", apiPath + "/x",
                       { Reply::json (412, R"({"errorCode":"client_too_old","minimumVersion":"2.0.0","error":"Update","message":"m"})"),
                         Reply::json (412, R"({"errorCode":"client_too_old","minimumVersion":"3.0.0","error":"Later"})") });
    quill_ark::testing::LogCapture captured;

    // The latch outlives a single request, so this makes sure that it was clear before the first
    // one.
    EXPECT_FALSE (api::isRejectionSignalled());
    EXPECT_EQ (api::get ("/x", {}).statusCode, 412);
    EXPECT_EQ (api::get ("/x", {}).statusCode, 412);

    EXPECT_TRUE (api::isRejectionSignalled());
    const auto rejection = api::getRejection();
    EXPECT_TRUE (rejection.refused);
    EXPECT_EQ (rejection.minimumVersion, "2.0.0");
    // "error" is preferred to "message" when an answer has both: "Update", not "m".
    EXPECT_EQ (rejection.message, "Update");
    EXPECT_EQ (captured.count ("the API refused this build (412 client_too_old); it serves 2.0.0 and newer"), 1);
    // The shorter text would also match a line naming 3.0.0, so a count of one shows that the
    // second refusal was not logged in any wording.
    EXPECT_EQ (captured.count ("the API refused this build"), 1);
}

TEST_F (ApiRequest, TheRefusalLinesShowTheAnswersTextMaskedAndShortened)
{
    // What the service sends back is outside text: the refusal lines mask
    // secrets in it and show only its start, as the answer line does. The
    // latch keeps the version whole for the update screen.
    const auto tail = juce::String::repeatedString ("9", 3000);
    // The space before the nines ends the token, so masking leaves them alone and the log shows
    // "Bearer *** 999".
    const auto version = "2.0.0 Bearer sekrit-token " + tail;
    // The bracket after "other-sekrit " closes the raw string and is not sent: the body is an
    // errorCode of "stale Bearer other-sekrit " followed by the nines. This answer must not set
    // the latch, which leaves it free for the second one.
    server.onSequence ("GET", apiPath + "/x",
                       { Reply::json (412, R"({"errorCode":"stale Bearer other-sekrit )" + tail.toStdString() + R"("})"),
                         Reply::json (412, R"({"errorCode":"client_too_old","minimumVersion":")" + version.toStdString() + R"("})") });
    quill_ark::testing::LogCapture captured;

    api::get ("/x", {});
    api::get ("/x", {});

    EXPECT_EQ (api::getRejection().minimumVersion, version);

    // Gives the first log line that contains the text. If there is none it gives an empty string,
    // on which the contains() checks below fail.
    const auto lineWith = [&] (const juce::String& part)
    {
        juce::StringArray lines;
        lines.addLines (captured.text());
        for (auto& line : lines)
            if (line.contains (part))
                return line;
        return juce::String();
    };

    const auto refused = lineWith ("the API refused this build");
    EXPECT_TRUE (refused.contains ("; it serves 2.0.0 Bearer *** 999")) << refused;
    // The closing words are still there although the 3000 nines are not: the inserted value is
    // shortened, not the finished line.
    EXPECT_TRUE (refused.contains (" and newer")) << refused;
    EXPECT_LT (refused.length(), 400) << refused;

    const auto other = lineWith ("not read as a version refusal");
    EXPECT_TRUE (other.contains ("412 with errorCode \"stale Bearer *** 999")) << other;
    EXPECT_LT (other.length(), 400) << other;

    // Both secrets contain this word, and the search covers the whole capture, so it includes the
    // lines that log the answers themselves.
    EXPECT_FALSE (captured.contains ("sekrit"));
}

TEST_F (ApiRequest, OtherPreconditionFailuresAreNotRefusals)
{
    server.on ("GET", apiPath + "/other", Reply::json (412, R"({"errorCode":"stale"})"));
    server.on ("GET", apiPath + "/bare", Reply::json (412, "{}"));
    // This one carries the very code that counts as a refusal, but comes from outside the API, so
    // it must neither set the latch nor add a line. That is why the count below is 2 for three
    // answers.
    server.on ("GET", "/external", Reply::json (412, R"({"errorCode":"client_too_old"})"));
    quill_ark::testing::LogCapture captured;

    api::get ("/other", {});
    api::get ("/bare", {});
    api::getExternal (juce::String (url ("/external")));

    EXPECT_FALSE (api::isRejectionSignalled());
    EXPECT_TRUE (captured.contains ("412 with errorCode \"stale\"; not read as a version refusal"));
    // A missing code is written as the bare word, without the quotes that an actual code gets.
    EXPECT_TRUE (captured.contains ("412 with errorCode absent; not read as a version refusal"));
    EXPECT_EQ (captured.count ("not read as a version refusal"), 2);
}

TEST_F (ApiRequest, QuietRequestsLogFailuresAtDebug)
{
    server.on ("POST", apiPath + "/poll", Reply::json (500, R"({"accessToken":"abc"})"));
    quill_ark::testing::LogCapture captured;

    // Quiet lowers the level of a failure from ERROR to DEBUG but does not drop it, and the answer
    // is still masked before it is logged.
    api::post ("/poll", juce::var(), {}, api::Reporting::quiet);

    EXPECT_TRUE (captured.contains ("DEBUG"));
    EXPECT_FALSE (captured.contains ("ERROR"));
    // Here the value is masked because of its field name, since nothing in "abc" itself marks it
    // as a secret.
    EXPECT_TRUE (captured.contains (R"(  <- 500 {"accessToken":"***"})"));
    EXPECT_FALSE (captured.contains ("abc"));
}
