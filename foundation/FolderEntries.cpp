#include "FolderEntries.h"

#include "Utf8Text.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::folder_entries
{
namespace
{
/** Folders this program removes are a few levels deep; a deeper tree is
    left rather than followed down without end. */
constexpr int maxDepth = 32;

/** An open directory stream, closed with its descriptor when it goes. */
struct OpenFolder
{
    explicit OpenFolder (int descriptor) : dir (descriptor >= 0 ? ::fdopendir (descriptor) : nullptr)
    {
        if (descriptor >= 0 && dir == nullptr)
            ::close (descriptor);
    }

    ~OpenFolder()
    {
        if (dir != nullptr)
            ::closedir (dir);
    }

    int descriptor() const { return ::dirfd (dir); }

    /** The next entry's name other than "." and "..", or nullptr at the end. */
    const char* next()
    {
        while (dir != nullptr)
        {
            const auto* entry = ::readdir (dir);

            if (entry == nullptr)
                return nullptr;

            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                return entry->d_name;
        }

        return nullptr;
    }

    DIR* dir;

    JUCE_DECLARE_NON_COPYABLE (OpenFolder)
};

int openFolderAt (int parent, const char* name)
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Empties the open folder, depth-first; whether everything went. */
bool removeContents (int folder, int depth)
{
    OpenFolder open (::dup (folder));
    bool allGone = open.dir != nullptr;

    while (const auto* name = open.next())
    {
        struct stat info {};

        if (::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            allGone = false;
            continue;
        }

        if (S_ISDIR (info.st_mode))
        {
            const auto child = depth < maxDepth ? openFolderAt (folder, name) : -1;
            const auto emptied = child >= 0 && removeContents (child, depth + 1);

            if (child >= 0)
                ::close (child);

            allGone = emptied && ::unlinkat (folder, name, AT_REMOVEDIR) == 0 && allGone;
        }
        else
        {
            allGone = ::unlinkat (folder, name, 0) == 0 && allGone;
        }
    }

    return allGone;
}
} // namespace

std::vector<Entry> list (const juce::File& folder)
{
    std::vector<Entry> entries;
    OpenFolder open (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto folderPath = folder.getFullPathName().trimCharactersAtEnd ("/") + "/";

    while (const auto* bytes = open.next())
    {
        if (! utf8::isWellFormed (bytes))
            continue;

        Entry entry;
        entry.name = utf8::fromCString (bytes);
        // Joined, not getChildFile: that reads a name starting with "~" as a
        // home folder ("~" is $HOME, "~root" /root), and callers delete
        // entry.file.
        entry.file = juce::File (folderPath + entry.name);
        struct stat info {};

        if (::fstatat (open.descriptor(), bytes, &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            entry.kind = S_ISREG (info.st_mode) ? Entry::Kind::file : S_ISDIR (info.st_mode) ? Entry::Kind::folder : Entry::Kind::other;
            entry.own = info.st_uid == ::geteuid();
            entry.modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
        }

        entries.push_back (entry);
    }

    return entries;
}

int count (const juce::File& folder, bool includeHidden)
{
    OpenFolder open (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int found = 0;

    while (const auto* name = open.next())
        if (includeHidden || name[0] != '.')
            ++found;

    return found;
}

juce::Array<juce::File> filesMatching (const juce::File& folder, const juce::String& wildcard)
{
    juce::Array<juce::File> files;

    for (const auto& entry : list (folder))
        if (entry.kind == Entry::Kind::file && entry.name.matchesWildcard (wildcard, false))
            files.add (entry.file);

    files.sort();
    return files;
}

bool removeTree (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const auto emptied = removeContents (descriptor, 0);
    ::close (descriptor);
    return emptied && ::rmdir (path.toRawUTF8()) == 0;
}

} // namespace quill_ark::folder_entries
