// Linkage of the runtime's operations: hidden in the shipped module, exported by name from
// the test build of the module so that suites can drive them directly.
#pragma once
#include "macpaint_filter.h"

#ifdef MACPAINT_TEST_EXPORTS
#define MP_INTERNAL ORV_EXTERN_C ORV_EXPORT
#else
#define MP_INTERNAL ORV_EXTERN_C
#endif
