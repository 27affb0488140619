// The moving test picture of the stand-in host: a checkerboard with grid lines and colour ramps, a
// face-like oval swaying from side to side and a bright disc circling the centre, so that zooms, sways
// and crops are easy to see in the output.
#pragma once

#include <cstdint>

namespace cadeno_host {

constexpr int32_t kSyntheticRateNum = 30;
constexpr int32_t kSyntheticRateDen = 1;

// Draws frame `index` of a width x height clip into data, in the host frame layout (Y, then U and V
// of (width/2) x (height/2)). width and height must be even and at least 2.
void drawSyntheticFrame(int32_t width, int32_t height, int64_t index, uint8_t* data);

}  // namespace cadeno_host
