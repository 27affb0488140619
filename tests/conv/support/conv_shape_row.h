// A convolution shape written as one row of a selection table: the fourteen numbers below, the output
// extent worked out from them as the layer's reshape does (floor division).
#pragma once

#include "layers/conv/conv_select.h"

namespace face_roi::testing {
namespace {

// v: cIn, cOut, hIn, wIn, kh, kw, sh, sw, pl, pr, pt, pb, dh, dw
inline simd::ConvShape convShapeOfRow(const int (&v)[14]) {
  simd::ConvShape s;
  s.cIn = v[0];
  s.cOut = v[1];
  s.hIn = v[2];
  s.wIn = v[3];
  s.kernelH = v[4];
  s.kernelW = v[5];
  s.strideH = v[6];
  s.strideW = v[7];
  s.padLeft = v[8];
  s.padRight = v[9];
  s.padTop = v[10];
  s.padBottom = v[11];
  s.dilationH = v[12];
  s.dilationW = v[13];
  s.hOut = (s.hIn + s.padTop + s.padBottom - (s.kernelH - 1) * s.dilationH - 1) / s.strideH + 1;
  s.wOut = (s.wIn + s.padLeft + s.padRight - (s.kernelW - 1) * s.dilationW - 1) / s.strideW + 1;
  return s;
}

}  // namespace
}  // namespace face_roi::testing
