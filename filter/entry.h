// The module's exported entry points, declared in the public header.
#pragma once
#include "../include/macpaint_filter.h"
