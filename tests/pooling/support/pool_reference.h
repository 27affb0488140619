// Plain references of the pooling members, one output value at a time, in the arithmetic each
// member is defined by, and the small fixture the pooling tests build layers with.
#pragma once

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "layers/pooling/pooling.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::testing {

// The ten window fields of a pooling node, in node order.
struct Window {
  int kw = 1, kh = 1;
  int pl = 0, pr = 0, pt = 0, pb = 0;
  int sw = 1, sh = 1;
  int dw = 1, dh = 1;
};

enum class RefOp {
  VectorMax,  // maximum that propagates NaN (FMAX), from S
  ScalarMax,  // compare and select from S: the accumulator is replaced unless it is greater
  VectorAvg,  // sums and r in the member's precision (half sums, half r, half product in fp16)
  ScalarAvg,  // sums in single precision; in fp16 r is rounded to half, the result once at the end
};

// S: the lowest finite float in fp32, minus infinity in fp16.
inline float startValue(bool fp16) { return fp16 ? -INFINITY : -FLT_MAX; }

inline float roundHalf(float v) { return fromHalf(toHalf(v)); }

// The output (outH x outW x c, channels last) of a pooling of `in` (h x w x c), cells visited rows
// outer, columns inner, both ascending; a cell counts when it lies inside the input.
inline std::vector<float> referencePool(const std::vector<float>& in, int h, int w, int c, const Window& win,
                                        int outH, int outW, RefOp op, bool fp16) {
  std::vector<float> out(static_cast<size_t>(outH) * outW * c);
  for (int oy = 0; oy < outH; ++oy) {
    for (int ox = 0; ox < outW; ++ox) {
      for (int ch = 0; ch < c; ++ch) {
        std::vector<float> cells;
        for (int ky = 0; ky < win.kh; ++ky) {
          const long iy = static_cast<long>(oy) * win.sh - win.pt + static_cast<long>(ky) * win.dh;
          if (iy < 0 || iy >= h) continue;
          for (int kx = 0; kx < win.kw; ++kx) {
            const long ix = static_cast<long>(ox) * win.sw - win.pl + static_cast<long>(kx) * win.dw;
            if (ix < 0 || ix >= w) continue;
            cells.push_back(in[(static_cast<size_t>(iy) * w + ix) * c + ch]);
          }
        }
        float r = 0.0f;
        if (op == RefOp::VectorMax || op == RefOp::ScalarMax) {
          r = startValue(fp16);
          for (float v : cells) {
            if (op == RefOp::ScalarMax) {
              if (!(r > v)) r = v;
            } else {
              r = (std::isnan(r) || std::isnan(v)) ? NAN : (v > r ? v : r);
            }
          }
        } else if (!cells.empty()) {
          const float recip = 1.0f / static_cast<float>(cells.size());
          float sum = 0.0f;
          if (fp16 && op == RefOp::VectorAvg) {
            for (float v : cells) sum = roundHalf(sum + v);
            r = roundHalf(sum * roundHalf(recip));
          } else if (fp16) {
            for (float v : cells) sum += v;
            r = roundHalf(sum * roundHalf(recip));
          } else {
            for (float v : cells) sum += v;
            r = sum * recip;
          }
        }
        out[(static_cast<size_t>(oy) * outW + ox) * c + ch] = r;
      }
    }
  }
  return out;
}

// One pooling layer made by the registry factory, with its input filled and its output preset to
// sentinels (kCanary more elements past its end).
struct PoolFixture {
  static constexpr size_t kCanary = 37;
  Maps m;
  NodeBuilder node;
  core::Pooling* layer = nullptr;
  bool fp16 = false;
  int h = 0, w = 0, c = 0;
  Window win;
  std::vector<float> input;  // as the tensor holds it (rounded to half in fp16)

  PoolFixture(const std::string& type, const Window& window, int height, int width, int channels,
              bool half, const std::vector<float>& values)
      : node(type, {"x", "y"}), fp16(half), h(height), w(width), c(channels), win(window) {
    const int p[10] = {win.kw, win.kh, win.pl, win.pr, win.pt, win.pb, win.sw, win.sh, win.dw, win.dh};
    for (int i = 0; i < 10; ++i) node.param(i, p[i]);
    layer = m.keep<core::Pooling>(createArmPooling(node.node(), &m.tensors, &m.constants));
    m.env.fp16 = fp16;
    fillAs(fp16, &m.t("x"), h, w, c, values);
    input = readAs(fp16, m.t("x"), static_cast<size_t>(h) * w * c);
  }

  // Runs the shape rule and presets the output; false when the rule refused the layer.
  bool reshape() {
    if (!layer->reshape()) return false;
    // A global average's shape rule writes its window into the fields.
    win = {layer->kernelW, layer->kernelH, layer->padLeft, layer->padRight, layer->padTop,
           layer->padBottom, layer->strideW, layer->strideH, layer->dilationW, layer->dilationH};
    presetAs(fp16, &m.t("y"), outCount(), kCanary);
    return true;
  }
  int outH() const { return m.tensors.at("y").dims[1]; }
  int outW() const { return m.tensors.at("y").dims[2]; }
  size_t outCount() const { return static_cast<size_t>(outH()) * outW() * c; }
  std::vector<float> output() const { return readAs(fp16, m.tensors.at("y"), outCount()); }
  bool canariesIntact() const { return sentinelsIntactAs(fp16, m.tensors.at("y"), outCount(), kCanary); }
  std::vector<float> reference(RefOp op) const { return referencePool(input, h, w, c, win, outH(), outW(), op, fp16); }
};

// Equal values (zeros without their sign), or both NaN. Returns the index of the first difference,
// or -1.
inline long firstDifference(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const bool same = std::isnan(want[i]) ? std::isnan(got[i]) : got[i] == want[i];
    if (!same) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace face_roi::testing
