#pragma once

namespace quill_ark
{

/** Ignores X errors while it exists, then restores the previous handler.

    The page's window belongs to the helper process, so it can vanish at any
    moment (the helper died); letting go of it afterwards makes the X server
    answer with errors. Xlib's handler is process-wide: a host's default or
    GTK handler would end the whole host over such an error. Use it around
    the few calls that touch the helper's window; message thread only. */
class ScopedXErrorTrap
{
public:
    ScopedXErrorTrap();
    ~ScopedXErrorTrap();

    ScopedXErrorTrap (const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator= (const ScopedXErrorTrap&) = delete;

private:
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    SetHandler setHandler = nullptr;
    Handler previous = nullptr;
};

} // namespace quill_ark
