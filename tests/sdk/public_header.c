/* The public header on its own, in the language mode of the target that compiles this file; its
   size and offset checks run as it compiles. */
#include "macpaint_filter.h"
