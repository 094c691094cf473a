// Module entry: counts process attachments, cleans up a thread's contexts when it ends and
// everything at the last detachment.
#include "context.h"
#include "registry.h"

namespace {

int32_t attachCount;

// At process termination other threads are already gone, possibly with a lock held; give up
// after this many attempts and let the memory go back with the process.
constexpr uint32_t kTerminationLockAttempts = 1u << 22;

enum : uint32_t { processDetach = 0, processAttach = 1, threadAttach = 2, threadDetach = 3 };

}  // namespace

ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL DllMain(void* instance, uint32_t reason, void* reserved) {
    (void)instance;
    switch (reason) {
        case processAttach:
            ++attachCount;
            break;
        case processDetach:
            if (--attachCount == 0) {
                uint32_t attempts = reserved ? kTerminationLockAttempts : 0;
                registryBoundLockWaits(attempts);
                if (contextTeardownBegin(attempts)) {
                    registryDetach(1);
                    contextTeardownEnd();
                }
                registryBoundLockWaits(0);
            }
            break;
        case threadDetach:
            contextThreadDetach();
            break;
        default:
            break;
    }
    return 1;
}

#ifdef MACPAINT_TEST_HOOKS
MP_INTERNAL int32_t ORV_STDCALL moduleAttachCount() { return attachCount; }
#endif
