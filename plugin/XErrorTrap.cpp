#include "XErrorTrap.h"

#include <dlfcn.h>

namespace quill_ark
{

namespace
{
    int ignoreError (void*, void*)
    {
        return 0;
    }
}

ScopedXErrorTrap::ScopedXErrorTrap()
{
    // JUCE loads Xlib at run time rather than linking it; use the copy that
    // is already loaded, and do nothing when there is none.
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        setHandler = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler"));
        dlclose (xlib);
    }

    if (setHandler != nullptr)
        previous = setHandler (ignoreError);
}

ScopedXErrorTrap::~ScopedXErrorTrap()
{
    if (setHandler != nullptr)
        setHandler (previous);
}

} // namespace quill_ark
