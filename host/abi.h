// Calling convention and linkage macros shared by the module, the host kernel and hosts; they
// live in the public header so that host and module can never disagree.
#pragma once
#include "../include/macpaint_filter.h"
