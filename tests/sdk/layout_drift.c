/* The public header with every byte of the host's stretches twice as wide. Each record then has
   fields at other offsets, so its checks must stop the compile. */
#include <stdint.h>
#define uint8_t uint16_t
#include "macpaint_filter.h"
