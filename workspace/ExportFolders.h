#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::export_folders
{

/** The user's private folder for files handed out of the plug-in (range
    exports, the melody rendered for upload, the context mixdown):
    <cache base>/drag-export, shared by every instance and editor of the
    user. Created when missing with mode 0700 and checked at every call: a
    symbolic link, something that is not a folder or a folder owned by
    another user is refused, with an error line, and an empty File is
    returned, so nothing is written there. Nothing here deletes what the
    folder holds. Any thread. */
juce::File dragExportFolder();

/** Where dragExportFolder() is, without creating or checking it: for telling
    whether a file is one of its copies. Any thread. */
juce::File dragExportFolderLocation();

/** Where stems the user keeps go: "Quillark" in the Music folder. Nothing is
    created. Any thread. */
juce::File keptStemsRoot();

} // namespace quill_ark::export_folders
