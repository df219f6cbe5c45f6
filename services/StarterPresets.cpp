#include "StarterPresets.h"

#include "foundation/ApiClient.h"
#include "foundation/ApiSettings.h"
#include "foundation/FileDownload.h"
#include "foundation/FileNames.h"
#include "foundation/Guarded.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/SettingsXml.h"
#include "foundation/SharedFolders.h"
#include "foundation/UserFolders.h"
#include "foundation/Utf8Text.h"

namespace quill_ark
{
namespace
{
const juce::String catalogueName ("presets.json");

bool isList (const juce::var& catalogue)
{
    return catalogue["presets"].isArray();
}

bool isSuccess (int status)
{
    return status >= 200 && status <= 299;
}

/** The default preset's file names, in catalogue and property order. */
juce::StringArray defaultPresetFiles (const juce::var& catalogue)
{
    juce::StringArray names;
    const auto defaultId = catalogue["defaultPreset"].toString();

    for (const auto& preset : *catalogue["presets"].getArray())
        if (preset["id"].toString() == defaultId)
            if (auto* files = preset["files"].getDynamicObject())
                for (const auto& file : files->getProperties())
                    names.add (file.value.toString());

    return names;
}

/** Brings one preset file into the cache unless it is there already.
    Pool thread. */
StarterPresets::Failure fetchFile (const juce::String& name, api::CancelToken& cancel)
{
    using Failure = StarterPresets::Failure;
    const auto target = StarterPresets::fileFor (name);

    if (target == juce::File())
    {
        if (log::isEnabled (log::error))
            log::write (log::error, "presets", "refusing the preset file name \"" + name + "\"");

        return Failure::failed;
    }

    // A file on disk is used as it is, never compared with the server.
    if (target.existsAsFile())
        return Failure::none;

    if (! shared_folders::make (target.getParentDirectory()))
        return Failure::failed;

    int status = 0;

    if (api::download (StarterPresets::fileAddress (name), target, &cancel, &status))
        return Failure::none;

    return status != 0 ? Failure::failed : Failure::unreachable;
}
} // namespace

StarterPresets::StarterPresets() = default;

StarterPresets::~StarterPresets()
{
    refreshCancelled->cancel();
    fetchCancelled->cancel();

    // Every job's requests end at once through the cancelled tokens; the
    // worker is joined before the members the jobs report to go.
    pool.cancelAndWait();
}

juce::File StarterPresets::presetFolder()
{
    return user_folders::applicationData().getChildFile ("Quillark").getChildFile ("presets");
}

juce::File StarterPresets::fileFor (const juce::String& name)
{
    if (name.isEmpty() || name == catalogueName || name.startsWithChar ('/'))
        return {};

    for (const auto& segment : juce::StringArray::fromTokens (name, "/", {}))
        if (! file_names::isSafeSegment (segment))
            return {};

    const auto folder = presetFolder();
    const auto file = folder.getChildFile (name);
    return file_names::isInside (file, folder) ? file : juce::File();
}

juce::String StarterPresets::catalogueAddress()
{
    return api::getAssetBaseUrl() + "/web/quillark/presets/" + catalogueName;
}

juce::String StarterPresets::fileAddress (const juce::String& name)
{
    juce::StringArray segments;

    for (const auto& segment : juce::StringArray::fromTokens (name, "/", {}))
        segments.add (juce::URL::addEscapeChars (segment, false));

    return api::getAssetBaseUrl() + "/web/quillark/presets/" + segments.joinIntoString ("/");
}

void StarterPresets::refresh (bool prefetchDefault)
{
    if (busy)
        return;

    busy = true;

    if (onChange != nullptr)
        onChange();

    pool.post ([this, cancel = refreshCancelled, prefetchDefault]
    {
        const api::ScopedCancelToken scope (*cancel);
        const auto cacheFile = presetFolder().getChildFile (catalogueName);
        const auto response = api::getExternal (catalogueAddress());

        juce::var found;
        auto outcome = Failure::none;

        if (isSuccess (response.statusCode) && isList (response.json))
        {
            found = response.json;

            // A cache that cannot be written only costs the offline fallback.
            if (shared_folders::make (presetFolder()))
                cacheFile.replaceWithText (response.text);
        }
        else
        {
            // The cache holds one answer of the asset host, so no more than one may hold.
            const auto cached = json::parse (utf8::loadFile (cacheFile, api::maxAnswerBytes), "the cached preset catalogue");

            if (isList (cached))
                found = cached;
            else
                outcome = response.statusCode == 0 ? Failure::unreachable : Failure::failed;
        }

        const auto prefetch = prefetchDefault && ! found.isVoid() ? defaultPresetFiles (found) : juce::StringArray();

        answerRefresh (cancel, found, outcome);

        for (const auto& name : prefetch)
        {
            if (cancel->isCancelled())
                break;

            fetchFile (name, *cancel);
        }
    },
    {},
    // No worker to refresh on: the refresh ends as a failed one, and the
    // next one may try again.
    [this, cancel = refreshCancelled] { answerRefresh (cancel, {}, Failure::failed); });
}

void StarterPresets::answerRefresh (const std::shared_ptr<api::CancelToken>& cancel, const juce::var& found, Failure outcome)
{
    // `this` is only touched on the message thread, and only while the
    // token says the object still exists (the destructor cancels it there).
    guarded::callAsync ("presets", "a preset job's answer", [this, cancel, found, outcome]
    {
        if (! cancel->isCancelled())
            finishRefresh (found, outcome);
    });
}

void StarterPresets::finishRefresh (const juce::var& newCatalogue, Failure outcome)
{
    if (outcome == Failure::none)
        catalogue = newCatalogue;

    failure = outcome;
    busy = false;

    if (onChange != nullptr)
        onChange();
}

void StarterPresets::fetch (const juce::StringArray& names, Done done)
{
    cancelFetch();

    pool.post ([cancel = fetchCancelled, names, done]
    {
        const api::ScopedCancelToken scope (*cancel);
        auto result = Failure::none;

        for (const auto& name : names)
        {
            if (cancel->isCancelled())
                break;

            result = fetchFile (name, *cancel);

            if (result != Failure::none)
                break;
        }

        answerFetch (cancel, done, result);
    },
    {},
    // No worker to fetch on: the fetch fails as a download would.
    [cancel = fetchCancelled, done] { answerFetch (cancel, done, Failure::failed); });
}

void StarterPresets::answerFetch (const std::shared_ptr<api::CancelToken>& cancel, const Done& done, Failure result)
{
    guarded::callAsync ("presets", "a preset job's answer", [cancel, done, result]
    {
        if (! cancel->isCancelled())
            done (result);
    });
}

void StarterPresets::cancelFetch()
{
    fetchCancelled->cancel();
    fetchCancelled = std::make_shared<api::CancelToken>();
}

namespace presets
{
namespace
{
/** One option, a few dozen bytes. */
constexpr juce::int64 largestOptionsFile = 64 * 1024;
} // namespace

juce::File optionsFile()
{
    return user_folders::applicationData().getChildFile ("Quillark").getChildFile ("preset-options.xml");
}

bool loadsDefaultOnStartup()
{
    const auto values = settings_xml::read (optionsFile(), largestOptionsFile);
    return ! values.containsKey (loadDefaultOnStartupKey) || values[loadDefaultOnStartupKey].getIntValue() != 0;
}

bool setLoadsDefaultOnStartup (bool load)
{
    // Keys a later version may add are kept.
    auto values = settings_xml::read (optionsFile(), largestOptionsFile);
    values.set (loadDefaultOnStartupKey, load ? "1" : "0");
    return settings_xml::write (optionsFile(), values);
}
} // namespace presets

} // namespace quill_ark
