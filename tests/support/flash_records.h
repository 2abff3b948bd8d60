// Records of a last flash as the keeper leaves them, for tests that plant one in their own record
// place (app::SaveFlashRecord).
#pragma once

#include "app/flash_record.h"
#include "platform/process_identity.h"

namespace testsupport {

// A flash of this boot that completed a minute ago, its keeper long gone: it awaits the restart.
inline app::FlashRecord CompletedFlashOfThisBoot() {
    app::FlashRecord record;
    record.startedAt = app::SecondsNow() - 120;
    record.endedAt = app::SecondsNow() - 60;
    record.boot = platform::BootIdentity();
    record.keeper = "1 0";
    record.toolStarted = true;
    record.exitStatus = 0;
    record.completed = true;
    return record;
}

// The same flash, never ended: its keeper is gone, so it was interrupted.
inline app::FlashRecord InterruptedFlashOfThisBoot() {
    app::FlashRecord record = CompletedFlashOfThisBoot();
    record.endedAt.reset();
    record.completed = false;
    record.exitStatus.reset();
    return record;
}

}  // namespace testsupport
