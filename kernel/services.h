// Services of the host imaging kernel ORVKRN. On Windows they are imported by ordinal
// (see orvkrn.def); on Linux by name from liborvkrn.so.
#pragma once
#include "macpaint_filter.h"

#ifdef ORVKRN_BUILD
#define ORVKRN_API ORV_EXTERN_C ORV_EXPORT
#else
#define ORVKRN_API ORV_EXTERN_C ORV_IMPORT
#endif

ORVKRN_API void* ORV_STDCALL kernelAlloc(uint32_t bytes);                                   // 282
ORVKRN_API void* ORV_STDCALL kernelAllocZeroed(uint32_t bytes, uint32_t one);               // 285
ORVKRN_API void ORV_STDCALL kernelFree(void* block);                                        // 283
ORVKRN_API int32_t ORV_STDCALL kernelSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries,
                                                int32_t count);                               // 126
ORVKRN_API int32_t ORV_STDCALL kernelDuplicateBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                                     int32_t size);                           // 112
ORVKRN_API int32_t ORV_STDCALL kernelCopyDescriptor(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                                    int32_t size);                            // 114
ORVKRN_API int32_t ORV_STDCALL kernelResizeBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                                  int32_t flags);                             // 151
ORVKRN_API int32_t ORV_STDCALL kernelAccessBitmap(BitmapDescriptor* bitmap);                 // 100
ORVKRN_API int32_t ORV_STDCALL kernelReleaseBitmap(BitmapDescriptor* bitmap);                // 141
ORVKRN_API int32_t ORV_STDCALL kernelFreeBitmap(BitmapDescriptor* bitmap);                   // 125
ORVKRN_API int32_t ORV_STDCALL kernelStartup(void);                                          // 327
ORVKRN_API uint32_t ORV_STDCALL kernelGetHostToken(void);                                    // 98
ORVKRN_API int32_t ORV_STDCALL kernelSetHostToken(uint32_t token);                           // 97
ORVKRN_API int32_t ORV_STDCALL kernelFileOpen(const char* fileName, int32_t flags, int32_t mode,
                                              uint32_t user);                                 // 181
ORVKRN_API int32_t ORV_STDCALL kernelFileRead(int32_t handle, void* buffer, int32_t count, uint32_t user);  // 182
ORVKRN_API int32_t ORV_STDCALL kernelFileWrite(int32_t handle, const void* buffer, int32_t count,
                                               uint32_t user);                                // 185
ORVKRN_API int32_t ORV_STDCALL kernelFileSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user); // 184
ORVKRN_API int32_t ORV_STDCALL kernelFileClose(int32_t handle, uint32_t user);               // 176
