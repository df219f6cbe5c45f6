/*
 * An empty path, a missing file, a folder or a pipe all give false.
 */
#include "workspace/RegularFile.h"

#include <sys/stat.h>

namespace quill_ark
{

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace quill_ark
