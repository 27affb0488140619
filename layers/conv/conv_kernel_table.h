// The kernel function of each vector-level kernel id.
#pragma once

#include "layers/conv/conv_row_scheme.h"
#include "layers/conv/conv_select.h"

namespace face_roi::simd {

// Null for an id out of range.
ConvKernel convKernelFunction(ConvKernelId id);

}  // namespace face_roi::simd
