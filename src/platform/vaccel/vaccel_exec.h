// The command interpreter of the accelerator (called with its lock held).
#pragma once

#include <cstdint>

#include "platform/vaccel/vaccel_format.h"

namespace plat::vaccel {

void execute_slice_commands(SurfaceDesc& cur, const uint32_t* words, uint32_t count);
void execute_deblock_commands(SurfaceDesc& cur, const uint32_t* words, uint32_t count);

// Provided by vaccel.cpp.
void report_violation(const char* what);
SurfaceDesc* surface_by_id(uint32_t id);

}  // namespace plat::vaccel
