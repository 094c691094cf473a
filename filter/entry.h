// The module's exported entry points.
#pragma once
#include "../host/records.h"

ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltInfo(InfoRequest* request);
ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltLoad(LoadRequest* request);
ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltSave(SaveRequest* request);
