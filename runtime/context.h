// Per-thread filter context and the routed file I/O every entry point uses.
#pragma once
#include "internal.h"

// 1 when the record is installed (or null: nothing to install), 0 when the thread has no
// context and none could be made.
MP_INTERNAL int32_t ORV_STDCALL installIoRedirect(const IoRedirect* record);
MP_INTERNAL int32_t ORV_STDCALL ioOpen(const char* fileName, int32_t flags, int32_t mode);
MP_INTERNAL int32_t ORV_STDCALL ioRead(int32_t handle, void* buffer, int32_t count);
MP_INTERNAL int32_t ORV_STDCALL ioWrite(int32_t handle, const void* buffer, int32_t count);
MP_INTERNAL int32_t ORV_STDCALL ioSeek(int32_t handle, int32_t offset, int32_t origin);
MP_INTERNAL int32_t ORV_STDCALL ioClose(int32_t handle);
MP_INTERNAL FilterContext* ORV_STDCALL currentContext();
MP_INTERNAL int32_t ORV_STDCALL ensureContext();
MP_INTERNAL void ORV_STDCALL initContextDefaults(FilterContext* context);
// Registry destructor of every context. Runs with the context lock already held by the
// teardown that reached it (see contextTeardownBegin) or by the holder that destroys the
// contexts of ended threads.
MP_INTERNAL int32_t ORV_STDCALL destroyContext(uint32_t context);

// The routed I/O of one entry-point call: installs the caller's IoRedirect and, when the call was
// made from inside a host callback of another entry point on the same thread, puts that call's
// I/O table back as it returns, so the outer file goes on through the outer functions. A call
// that is not nested leaves its installation in force for later calls.
class EntryIo {
public:
    explicit EntryIo(const IoRedirect* record);
    ~EntryIo();
    EntryIo(const EntryIo&) = delete;
    EntryIo& operator=(const EntryIo&) = delete;
    // False when the caller's record could not be installed: the call must do no I/O at all.
    bool installed() const { return installed_; }

    struct Call {
        FilterContext* context = nullptr;  // the thread's context, its call count raised
        bool counted = false;              // among the calls in progress
        bool restore = false;              // a nested call: saved and savedToken go back at the end
        uint32_t saved[14];                // the words an installation copies (offsets 4 to 56)
        uint32_t savedToken = 0;           // the host token the outer call's installation handed on
    };

private:
    Call call_;
    bool installed_;
};

// Test view of the process-wide state: only the test build of the module has it.
#ifdef MACPAINT_TEST_HOOKS
MP_INTERNAL int32_t ORV_STDCALL contextLiveCount();
MP_INTERNAL int32_t ORV_STDCALL contextNodeHandle();
MP_INTERNAL FilterContext* ORV_STDCALL contextFallback();
#endif

// Every path that can destroy contexts through the registry takes the context lock first, so
// the context lock is always taken before the registry lock. False when the bounded wait of
// process termination gave up, and when an entry-point call is in progress on any thread (the
// lock is let go again then): nothing may be destroyed.
bool contextTeardownBegin(uint32_t attempts);
void contextTeardownEnd();
// The calling thread's clean-up at its end; never waits for the context lock.
void contextThreadDetach();
// Around fork(): before it, the context lock (unless the forking thread holds it) and the
// registry lock are taken; after it, in the parent and in the child, they are let go.
void contextBeforeFork();
void contextAfterFork(bool child);
