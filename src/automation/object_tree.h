// The building of a message's or an entity's object tree without recursion.
// Attaching an object makes its own parts (header fields, mailboxes) and the
// objects one level below it, each holding its node or message; those are
// put on a work list, and each is filled the same way when its turn comes.
// The cost is one step per object, whatever the depth, and nothing of the
// message is split twice: each entity's body is split once, by its own
// object. A failure stops the walk; the caller then releases the root,
// which releases everything built so far.
#pragma once

#include <vector>

#include "base/status.h"

namespace eml::automation {

class ZMimeEntity;
class ZEPOMessage;

class ObjectTreeBuilder {
  public:
    // Objects whose parts are still to be made (owned by their parents'
    // collections, which outlive the walk). false when memory is exhausted.
    bool Add(ZMimeEntity* entity) noexcept;
    bool Add(ZEPOMessage* message) noexcept;
    // Fills every pending object, and the ones they add: 1, or the first
    // failure.
    EngineStatus Run() noexcept;

  private:
    struct Pending {
        ZMimeEntity* entity;
        ZEPOMessage* message;
    };
    bool Push(Pending pending) noexcept;

    std::vector<Pending> pending_;
};

}  // namespace eml::automation
