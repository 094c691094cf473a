// Internals of the stand-in kernel shared by its source files.
#pragma once
#include <stdint.h>
#include "bitmap.h"
#include "control.h"

// Counts the call, tells the observer and the hook; true when the call is to fail.
bool kernelEnter(int32_t service, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

template <typename T>
uint32_t addressOf(T* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

constexpr uint32_t kHostToken = 0x4F52564Bu;  // "ORVK"

// Clears the bitmap services' test controls (kernelTestResizeGives).
void kernelResetBitmapControls();
