#include "hooks/hook_approval.h"

#include "platform/trust_store.h"

namespace velkor {
namespace {

const TrustStore& store() {
  static const TrustStore s(".velkor_hooks_trust.json");
  return s;
}

}  // namespace

bool project_hooks_approved(const HookFile& file) {
  return store().approved(file.path, file.approval_text);
}

void approve_project_hooks(const HookFile& file) { store().approve(file.path, file.approval_text); }

}  // namespace velkor
