// `macpaint convert --out-dir DIR FILE...`: many conversions at once, on a pool of threads, with
// a progress line; no run starts when an output would land on an input or on another output.
#pragma once
#include "options.h"

int runBatch(const Arguments& a);
