// Pixel work of the filter on single 8-bit planes (Y, U or V of an I420 frame): two in-place warps that
// magnify the region around the face, and two resamplers that crop a window out of a plane and scale
// it to a whole destination plane. Coordinates are pixels of the plane addressed; the kernels know
// nothing of frames or modes.
#pragma once

#include <cstdint>

namespace cadeno {

// Warps. plane has h rows of stride bytes, w <= stride pixels used per row; scratch must hold
// h * stride bytes: it receives a copy of the plane and is the only source of samples, so the plane
// is rewritten in place. (cx, cy): centre as fractions of w and h; rx, ry: radii of the ellipse in
// pixels; scale: magnification (> 1 enlarges); strength: blend weight (0 to 0.6 in the filter).
// Every sample is bounds-checked before it is read. Nothing happens for w or h below 1, or w > stride.
// Sixteen pixels per NEON step where their sources lie inside the plane within 16 bytes (every
// magnification above 1), pixel by pixel elsewhere; the same arithmetic and bytes either way.

// quality != 0: bulgeWarpPlane, else zoomBlendPlane.
void warpPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, int32_t quality,
               float cx, float cy, float rx, float ry, float scale, float strength);

// Elliptical magnifying warp whose weight falls from strength at the centre to 0 at the border. The
// source is shifted down by 0.08 h and the ellipse centred at 1.1 cy h. A radius of 0 (a face box of
// width or height 0) leaves the plane as it is; a negative one acts as its magnitude.
void bulgeWarpPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, float cx,
                    float cy, float rx, float ry, float scale, float strength);

// Blend of a magnified copy over the whole plane (rx and ry are not used).
void zoomBlendPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, float cx,
                    float cy, float rx, float ry, float scale, float strength);

// Resamplers. The source plane is tightly packed: srcStride is also its width, srcH its height. The
// window (x0, y0, cw, ch) is in source pixels; dst is dstW x dstH with stride dstW. Sample indices are
// clamped to the plane, so a neighbour or rounded position past the last column or row reads that
// column or row (which changes no result whose weight on it is 0). The caller keeps the window finite
// and inside the plane; outside it the result is the clamped one, never a read outside the plane.
// Nothing is written for dstW or dstH below 1, or an empty source.

// quality != 0: resamplePlaneBilinear, else resamplePlaneNearest.
void resamplePlane(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst, int32_t dstW,
                   int32_t dstH, int32_t quality, float x0, float y0, float cw, float ch);

// Nearest pixel, positions rounded half away from zero. The column positions are computed once per
// call; sixteen pixels whose columns lie within 16 source bytes are fetched with one table lookup.
void resamplePlaneNearest(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst,
                          int32_t dstW, int32_t dstH, float x0, float y0, float cw, float ch);

// Bilinear in 8-bit fixed point: horizontal weight wx = round-half-even(frac(fx) * 256) (0 to 256),
// vertical wy = trunc(frac(fy) * 256) (0 to 255); top and bottom rows are blended horizontally and
// shifted right by 8, then blended vertically and shifted by 8. Eight pixels per NEON step; the column
// positions and weights are computed once per call, and a block whose neighbours lie within 16 source
// bytes fetches them with one load and one table lookup per row.
void resamplePlaneBilinear(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst,
                           int32_t dstW, int32_t dstH, float x0, float y0, float cw, float ch);

}  // namespace cadeno
