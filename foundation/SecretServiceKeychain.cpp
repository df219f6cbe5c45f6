#include "SecretServiceKeychain.h"
#include "Utf8Text.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quill_ark
{
namespace
{
const SecretSchema* schema()
{
    static const SecretSchema instance = []
    {
        SecretSchema s {};
        s.name = "com.quillark.plugin.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();

    return &instance;
}

/** Cancels a libsecret call from a watcher thread when it runs past its time
    limit or its juce::Thread is asked to exit. libsecret's blocking calls run
    their own main loop and honour the cancellable from any thread. */
class Deadline
{
public:
    explicit Deadline (int limitMs)
        : cancellable (g_cancellable_new()),
          caller (juce::Thread::getCurrentThread()),
          watcher ([this, limitMs] { watch (limitMs); })
    {
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        wake.notify_all();
        watcher.join();
        g_object_unref (cancellable);
    }

    GCancellable* get() const noexcept { return cancellable; }

private:
    void watch (int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
        std::unique_lock<std::mutex> lock (mutex);

        while (! finished)
        {
            const auto stop = std::chrono::steady_clock::now() >= end || (caller != nullptr && caller->threadShouldExit());

            if (stop)
            {
                g_cancellable_cancel (cancellable);
                return;
            }

            wake.wait_for (lock, std::chrono::milliseconds (100));
        }
    }

    GCancellable* cancellable;
    juce::Thread* caller;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher;
};

bool reportAndClear (GError* error)
{
    if (error == nullptr)
        return true;

    g_error_free (error);
    return false;
}
} // namespace

SecretServiceKeychain::SecretServiceKeychain (int limitMs)
    : timeLimitMs (limitMs)
{
}

bool SecretServiceKeychain::hasSessionBus()
{
    // GLib would otherwise try to autolaunch a bus (and with it a keyring
    // that may prompt or write files); no bus simply means no keychain.
    const auto address = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});

    if (address.isNotEmpty())
        return true;

    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    return runtime.isNotEmpty() && juce::File (runtime).getChildFile ("bus").exists();
}

bool SecretServiceKeychain::store (const juce::String& service, const juce::String& account, const juce::String& value)
{
    if (! remove (service, account))
        return false;

    const Deadline deadline (timeLimitMs);
    GError* error = nullptr;
    const auto label = "Quillark " + account;

    const auto stored = secret_password_store_sync (schema(),
                                                    SECRET_COLLECTION_DEFAULT,
                                                    label.toRawUTF8(),
                                                    value.toRawUTF8(),
                                                    deadline.get(),
                                                    &error,
                                                    "service", service.toRawUTF8(),
                                                    "account", account.toRawUTF8(),
                                                    nullptr);

    return reportAndClear (error) && stored;
}

std::optional<juce::String> SecretServiceKeychain::retrieve (const juce::String& service, const juce::String& account)
{
    if (! hasSessionBus())
        return std::nullopt;

    const Deadline deadline (timeLimitMs);
    GError* error = nullptr;

    auto* secret = secret_password_lookup_sync (schema(),
                                                deadline.get(),
                                                &error,
                                                "service", service.toRawUTF8(),
                                                "account", account.toRawUTF8(),
                                                nullptr);

    if (! reportAndClear (error) || secret == nullptr)
    {
        if (secret != nullptr)
            secret_password_free (secret);

        return std::nullopt;
    }

    // An item another program wrote may hold any bytes; one that is not
    // UTF-8 is no item of ours.
    const std::string_view bytes (secret);
    const auto value = utf8::isWellFormed (bytes) ? utf8::toString (bytes) : juce::String();
    secret_password_free (secret);
    return value;
}

bool SecretServiceKeychain::isAvailable()
{
    if (! hasSessionBus())
        return false;

    // A lookup that matches no item still needs the service to answer; an
    // absent service (or bus) shows up as an error. Nothing is unlocked, so
    // no prompt can appear.
    const Deadline deadline (timeLimitMs);
    GError* error = nullptr;

    auto* secret = secret_password_lookup_sync (schema(),
                                                deadline.get(),
                                                &error,
                                                "service", "",
                                                "account", "",
                                                nullptr);

    if (secret != nullptr)
        secret_password_free (secret);

    return reportAndClear (error);
}

bool SecretServiceKeychain::remove (const juce::String& service, const juce::String& account)
{
    if (! hasSessionBus())
        return false;

    const Deadline deadline (timeLimitMs);
    GError* error = nullptr;

    secret_password_clear_sync (schema(),
                                deadline.get(),
                                &error,
                                "service", service.toRawUTF8(),
                                "account", account.toRawUTF8(),
                                nullptr);

    return reportAndClear (error);
}

} // namespace quill_ark
