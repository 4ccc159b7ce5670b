/*
 * Works through a last-in, first-out list: Run takes the newest entry and passes the builder
 * itself to that object's BuildOwnParts, which can add further entries before the loop tests the
 * list again.
 */
#include "automation/object_tree.h"

#include "automation/entity_objects.h"
#include "automation/message_object.h"

namespace eml::automation {

bool ObjectTreeBuilder::Push(Pending pending) noexcept {
    try {
        pending_.push_back(pending);
    } catch (...) {
        return false;
    }
    return true;
}

bool ObjectTreeBuilder::Add(ZMimeEntity* entity) noexcept {
    return Push({entity, nullptr});
}

bool ObjectTreeBuilder::Add(ZEPOMessage* message) noexcept {
    return Push({nullptr, message});
}

EngineStatus ObjectTreeBuilder::Run() noexcept {
    while (!pending_.empty()) {
        // Copied out before the pop, since BuildOwnParts may push and reallocate the vector.
        const Pending next = pending_.back();
        pending_.pop_back();
        const EngineStatus s = next.entity != nullptr ? next.entity->BuildOwnParts(*this)
                                                      : next.message->BuildOwnParts(*this);
        if (s != status::kSuccess) {
            pending_.clear();
            return s;
        }
    }
    return status::kSuccess;
}

}  // namespace eml::automation
