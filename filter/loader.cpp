// Placeholder until the loader is written.
#include "entry.h"
ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltLoad(LoadRequest*) { return -1; }
