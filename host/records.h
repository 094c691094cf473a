// Records exchanged between host, module and host kernel: the public header is the one
// definition, with every offset pinned there.
#pragma once
#include "../include/macpaint_filter.h"
