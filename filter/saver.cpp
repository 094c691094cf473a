// Placeholder until the saver is written.
#include "entry.h"
ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltSave(SaveRequest*) { return -1; }
