#include "SettingsXml.h"

#include "Log.h"
#include "SharedFolders.h"
#include "TemporarySibling.h"
#include "Utf8Text.h"
#include "XmlReader.h"

#include <cstdio>

namespace quill_ark::settings_xml
{
namespace
{
/** The root, its values and nothing a settings file would nest deeper. */
constexpr int deepestNesting = 4;

class Values final : public xml::Reader
{
public:
    Values() : xml::Reader (deepestNesting) {}

    bool rootIsProperties = false;
    juce::StringPairArray found;

private:
    void startElement (int depth, const char* name, const char** attributes) override
    {
        if (depth == 1)
            rootIsProperties = std::string_view (name) == "PROPERTIES";

        if (depth != 2 || ! rootIsProperties || std::string_view (name) != "VALUE")
            return;

        const char* key = nullptr;
        const char* value = nullptr;

        for (auto* attribute = attributes; attribute[0] != nullptr; attribute += 2)
        {
            if (std::string_view (attribute[0]) == "name")
                key = attribute[1];
            else if (std::string_view (attribute[0]) == "val")
                value = attribute[1];
        }

        if (key != nullptr && *key != 0 && value != nullptr)
            found.set (utf8::toString (key), utf8::toString (value));
    }
};
} // namespace

juce::StringPairArray read (const juce::File& file, juce::int64 maxBytes)
{
    const auto text = utf8::loadFile (file, maxBytes);

    if (text.isEmpty())
        return {};

    Values values;

    if (const auto refusal = values.read ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }))
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "files", "ignoring " + file.getFullPathName()
                                                + (*refusal == xml::Refusal::failed ? ": it could not be read" : ": not a settings file"));

        return {};
    }

    return values.rootIsProperties ? values.found : juce::StringPairArray();
}

bool write (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement root ("PROPERTIES");

    for (const auto& key : values.getAllKeys())
    {
        auto* value = root.createNewChildElement ("VALUE");
        value->setAttribute ("name", key);
        value->setAttribute ("val", values[key]);
    }

    // Another writer may make the folder, or one of its parents, at the
    // same moment.
    if (! shared_folders::make (file.getParentDirectory()))
        return false;

    // A temporary of this write's own: two processes saving at once each
    // rename a whole file of theirs, the last one winning.
    const auto temporary = temporary_sibling::of (file, ".tmp");
    bool written = false;

    {
        juce::FileOutputStream out (temporary);

        if (out.openedOk())
        {
            root.writeTo (out);
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    // rename() replaces the old file in one step (File::moveFileTo deletes
    // it first).
    if (! written || std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }

    return true;
}

} // namespace quill_ark::settings_xml
