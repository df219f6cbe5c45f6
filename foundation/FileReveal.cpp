#include "FileReveal.h"

#include "Launcher.h"

namespace quill_ark::launcher
{

namespace
{
    constexpr int fileManagerTimeoutMs = 3000;

    bool isUnreserved (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    }
} // namespace

juce::String fileUri (const juce::File& file)
{
    juce::String uri ("file://");
    const auto path = file.getFullPathName().toStdString();

    for (const auto c : path)
    {
        if (isUnreserved (c))
            uri << juce::String::charToString (static_cast<juce::juce_wchar> (c));
        else
            uri << "%" << juce::String::toHexString (static_cast<unsigned char> (c)).paddedLeft ('0', 2).toUpperCase();
    }

    return uri;
}

bool reveal (const juce::File& file)
{
    const juce::StringArray showItems { "dbus-send", "--session", "--print-reply",
                                        "--reply-timeout=" + juce::String (fileManagerTimeoutMs - 500),
                                        "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                        "array:string:" + fileUri (file), "string:" };

    if (runAndWait (showItems, fileManagerTimeoutMs) == 0)
        return true;

    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return launchDetached ({ "xdg-open", folder.getFullPathName() });
}

} // namespace quill_ark::launcher
