// The user's approval of a project's hooks. A project's .velkor/settings.json may name commands
// that run on every tool call, so its hooks run only once the user has approved them; the
// approval is kept by the SHA-256 of the file's "hooks" member as written (platform/trust_store.h,
// in ~/.velkor_hooks_trust.json, under the file's path), so hooks that change, by one byte, are
// asked about again, while the file's other settings may change freely. Main thread only.
#pragma once

#include "hooks/hook_config.h"

namespace velkor {

bool project_hooks_approved(const HookFile& file);
// Raises OsError when the approval cannot be written.
void approve_project_hooks(const HookFile& file);

}  // namespace velkor
