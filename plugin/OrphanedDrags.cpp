#include "OrphanedDrags.h"

namespace quill_ark
{

JUCE_IMPLEMENT_SINGLETON (OrphanedDrags)

OrphanedDrags::~OrphanedDrags()
{
    clearSingletonInstance();
}

std::function<void()> OrphanedDrags::keepUntilEnded (std::unique_ptr<DragBackend> backend)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* self = getInstance();

    if (self == nullptr || backend == nullptr)
        return [] {};

    const auto id = self->nextId++;
    self->kept.emplace (id, std::move (backend));

    return [id]
    {
        // Not from inside the backend's own call: it is still on the stack.
        juce::MessageManager::callAsync ([id]
        {
            if (auto* keeper = getInstanceWithoutCreating())
                keeper->release (id);
        });
    };
}

void OrphanedDrags::release (int id)
{
    kept.erase (id);
}

} // namespace quill_ark
