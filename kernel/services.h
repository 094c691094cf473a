// Services of the host imaging kernel ORVKRN, declared from the public header's list
// MPF_KERNEL_SERVICES. On Windows they are imported by ordinal (the import library made from
// orvkrn_ordinals.def.in); on Linux by name from liborvkrn.so.
#pragma once
#include "macpaint_filter.h"

#ifdef ORVKRN_BUILD
#define ORVKRN_API ORV_EXTERN_C ORV_EXPORT
#else
#define ORVKRN_API ORV_EXTERN_C ORV_IMPORT
#endif

#define ORVKRN_DECLARE_SERVICE(name, ordinal, bytes, result, parameters) \
    ORVKRN_API result ORV_STDCALL kernel##name parameters;
MPF_KERNEL_SERVICES(ORVKRN_DECLARE_SERVICE)
#undef ORVKRN_DECLARE_SERVICE
