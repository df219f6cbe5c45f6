/*
 * Trades a stem uri for a pre-signed address with one blocking POST and vets that address before
 * handing it on. The whole response travels back with it, so a caller checks the status first and
 * then uses refusedAddress to tell a rejected address from an absent one.
 */
#include "StemPresign.h"

#include "foundation/AddressPolicy.h"
#include "foundation/ApiClient.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark::stems
{

PresignedUrl requestPresignedUrl (const juce::String& uri, bool isWaveform, const juce::String& accessToken)
{
    // The var built from this in the post call takes ownership by reference count, so nothing
    // deletes it here.
    auto* body = new juce::DynamicObject();
    body->setProperty ("uri", uri);

    if (isWaveform)
        body->setProperty ("isWaveform", true);

    PresignedUrl answer;
    answer.response = api::post ("/dialogs/dialog/stems/presigned-url", juce::var (body), accessToken);

    const auto status = answer.response.statusCode;

    if (status < 200 || status > 299)
        return answer;

    const auto url = api::getUrl (answer.response, { "url", "presignedUrl", "signedUrl", "downloadUrl" });

    // The address goes to the page or to a download: a file: address or
    // plain http to another host must never be opened.
    if (url.isNotEmpty() && ! api::isAllowedAddress (url))
    {
        // The url stays empty on this path, so a caller that looks only at url has nothing to
        // open.
        answer.refusedAddress = true;

        if (log::isEnabled (log::error))
            log::write (log::error, "stems", "refusing the address given for " + uri + ": " + log::redactedExcerpt (url, 120));

        return answer;
    }

    answer.url = url;
    return answer;
}

juce::String describeRefusal (int status, const juce::String& uri)
{
    return "presign " + (status == 0 ? juce::String ("unreachable") : juce::String (status)) + " for " + uri;
}

} // namespace quill_ark::stems
