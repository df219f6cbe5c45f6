#pragma once

#include "foundation/ServiceThread.h"

namespace quill_ark::testing
{

/** Every service thread fails to start for the life of the object, as when
    the system has no memory or threads to give. */
struct ScopedThreadStartsFail
{
    ScopedThreadStartsFail() { ServiceThread::setStartsFailForTesting (true); }
    ~ScopedThreadStartsFail() { ServiceThread::setStartsFailForTesting (false); }

    ScopedThreadStartsFail (const ScopedThreadStartsFail&) = delete;
    ScopedThreadStartsFail& operator= (const ScopedThreadStartsFail&) = delete;
};

} // namespace quill_ark::testing
