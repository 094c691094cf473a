#include "hotkey.h"
#include "context.h"
#include "platform/platform.h"

namespace {

const char kClassName[] = "OrvoGlobalHotKeyClass";

}  // namespace

int32_t ORV_STDCALL registerHotKeyClass() { return platformRegisterWindowClass(kClassName, hotKeyWindowProc); }

void ORV_STDCALL unregisterHotKeyClass() { platformUnregisterWindowClass(kClassName); }

int32_t ORV_STDCALL setGlobalHotKey(int32_t virtualKey, uint32_t modifiers, HotKeyCallback callback, uint32_t value) {
    FilterContext* context = currentContext();
    if (virtualKey == 0 || !callback) return clearContextHotKey(context);
    if (context->hotKeyWindow) clearContextHotKey(context);
    // Stored first: the window procedure reads them while the window is being created.
    context->hotKeyVirtualKey = virtualKey;
    context->hotKeyModifiers = modifiers;
    context->hotKeyCallback = callback;
    context->hotKeyValue = value;
    context->hotKeyWindow = platformCreateHotKeyWindow(kClassName);
    return context->hotKeyWindow ? resultOk : resultHotKeyWindowFailed;
}

// Works on the context it is given and looks nothing up: context destruction runs it with the
// context lock held, which a lookup that found no context would take again to make one.
int32_t ORV_STDCALL clearContextHotKey(FilterContext* context) {
    uint32_t window = context->hotKeyWindow;
    if (window == 0 || !platformIsWindow(window)) return resultNoHotKeyWindow;
    bool unregistered = platformUnregisterHotKey(window, kHotKeyId);
    platformDestroyWindow(window);
    context->hotKeyWindow = 0;
    return unregistered ? resultOk : resultNoHotKeyWindow;
}

// Only creation and the hot key itself look the thread's context up. Every other message,
// those of destruction included, goes straight to the default procedure, since destruction runs
// with the context lock held, which a lookup that found no context would take again.
int32_t ORV_STDCALL hotKeyWindowProc(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam) {
    if (message == platformMessageCreate) {
        FilterContext* context = currentContext();
        if (context->hotKeyVirtualKey > 0 &&
            !platformRegisterHotKey(window, kHotKeyId, context->hotKeyModifiers, context->hotKeyVirtualKey))
            return -1;  // abandons the creation
        return 0;
    }
    if (message == platformMessageHotKey) {
        if (wParam != static_cast<uint32_t>(kHotKeyId)) return 0;
        FilterContext* context = currentContext();
        HotKeyCallback callback = context->hotKeyCallback;
        // The stored values, not those of the message.
        if (callback && callback(context->hotKeyVirtualKey, context->hotKeyModifiers, context->hotKeyValue) != 1)
            platformDestroyWindow(window);  // hotKeyWindow keeps the handle
        return 0;
    }
    return platformDefaultWindowProc(window, message, wParam, lParam);
}
