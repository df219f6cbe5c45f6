/*
 * Tracks bracket nesting with a counter in one forward scan rather than by recursion, so the check
 * uses constant stack however deep the text goes.
 */
#include "JsonDepth.h"

namespace quill_ark::json_depth
{

bool isDeeperThan (std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;

            continue;
        }

        switch (c)
        {
            case '"':
                inString = true;
                break;

            case '[':
            case '{':
                // With maxDepth 2, the text "[[[" returns true at its third bracket and the rest
                // is not read.
                if (++depth > maxDepth)
                    return true;
                break;

            case ']':
            case '}':
                // Stray closers are the parser's to refuse; they must not buy
                // room for deeper nesting later.
                if (depth > 0)
                    --depth;
                break;

            default:
                break;
        }
    }

    return false;
}

} // namespace quill_ark::json_depth
