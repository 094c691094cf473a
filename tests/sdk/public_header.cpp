// The public header on its own, as C++17; its size and offset checks run as it compiles.
#include "macpaint_filter.h"
