#pragma once
// What the kill detector found about the previous run: its identifier, whether
// it was in the foreground when it vanished, and whether it had received a
// memory warning. A value object.
//
//   if (auto kill = ox::OXKillDetector::sharedInstance().startWithRunIdentifier(ox::UUID(), false)) report(*kill);
//
// Threading: immutable; any thread.

#include <optional>

#include "kit/foundation/OXValueObject.h"
#include "platform/core/Value.h"

namespace ox {

class OXKill : public OXValueObject {
    OX_CLASS(OXKill, OXValueObject)
public:
    OXKill(std::optional<UUID> runIdentifier, bool wasInForeground, bool receivedMemoryWarning)
        : runIdentifier_(runIdentifier), wasInForeground_(wasInForeground), receivedMemoryWarning_(receivedMemoryWarning) {}

    // Absent when the stored identifier did not parse.
    const std::optional<UUID>& runIdentifier() const { return runIdentifier_; }
    bool wasInForeground() const { return wasInForeground_; }
    bool receivedMemoryWarning() const { return receivedMemoryWarning_; }

private:
    std::optional<UUID> runIdentifier_;
    bool wasInForeground_;
    bool receivedMemoryWarning_;
};

}  // namespace ox
