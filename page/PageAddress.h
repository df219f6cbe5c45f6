#pragma once

#include <optional>
#include <string>

/*  The addresses the page lives under. Plain C++ with no framework: the
    helper applies these checks to every navigation and request, the plug-in
    to the addresses it asks the helper to open.
*/
namespace quill_ark::page_address
{

/** Everything the page may load or navigate to starts with this. */
inline constexpr const char* root = "juce://juce.backend/";

/** True exactly when the address starts with the root, character for
    character (case-sensitive). */
bool isInsideRoot (const std::string& address);

/** The path the resource provider is asked for: what follows the host, always
    starting with "/", with its query kept and its fragment dropped. Nothing
    when the address is not on the juce scheme with exactly the host
    "juce.backend" (no user, no port, no look-alike host). */
std::optional<std::string> providerPathFor (const std::string& address);

} // namespace quill_ark::page_address
