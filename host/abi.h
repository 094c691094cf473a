// Calling convention and linkage macros shared by the module, the host kernel and hosts.
// Every function that crosses the module boundary is stdcall: the callee removes the arguments.
#pragma once

#if !defined(__i386__) && !defined(_M_IX86)
#error "the MacPaint filter ABI is 32-bit x86 only"
#endif

#define ORV_STDCALL __attribute__((stdcall))

#if defined(_WIN32)
#define ORV_EXPORT
#define ORV_IMPORT __declspec(dllimport)
#else
#define ORV_EXPORT __attribute__((visibility("default")))
#define ORV_IMPORT
#endif

#ifdef __cplusplus
#define ORV_EXTERN_C extern "C"
#else
#define ORV_EXTERN_C
#endif
