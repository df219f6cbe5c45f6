#include "PageAddress.h"

namespace quill_ark::page_address
{

namespace
{
    constexpr const char* schemeAndHost = "juce://juce.backend";
}

bool isInsideRoot (const std::string& address)
{
    return address.rfind (root, 0) == 0;
}

std::optional<std::string> providerPathFor (const std::string& address)
{
    const std::string prefix (schemeAndHost);

    if (address.rfind (prefix, 0) != 0)
        return std::nullopt;

    auto rest = address.substr (prefix.size());

    // The host must end right here: a port, a user part or a longer host
    // name ("juce.backend.example") is another origin.
    if (! rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#')
        return std::nullopt;

    if (const auto hash = rest.find ('#'); hash != std::string::npos)
        rest.erase (hash);

    if (rest.empty() || rest[0] != '/')
        rest.insert (0, "/");

    return rest;
}

} // namespace quill_ark::page_address
