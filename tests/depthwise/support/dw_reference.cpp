/*
 * Computes grouped convolutions one term at a time in scalar code, rounding as a chosen kernel
 * would, and builds a real layer on the same data to compare with. The helpers read a kernel's
 * arithmetic out of its name, and dwReference follows the order they return. DwFixture::build
 * fills the tensors, creates the layer and runs reshape; a test then calls forward and reads the
 * result through output and canariesIntact. sameValues reports the first element that differs.
 */
#include "tests/depthwise/support/dw_reference.h"

#include <cmath>
#include <cstdio>

#include "layers/layer_factories.h"
#include "runtime/core_layers.h"

namespace face_roi::testing {

namespace {

// A dilated window spans (k - 1) * d + 1 inputs. For 6 inputs, pads 1 and 1 and k 3 that leaves 6
// + 2 - 3 = 5 steps: 6 outputs at stride 1, and 5 / 2 + 1 = 3 at stride 2.
int32_t extentOf(int32_t in, int32_t a, int32_t b, int32_t k, int32_t d, int32_t s) {
  return (in + a + b - ((k - 1) * d + 1)) / s + 1;
}

double half(double v) { return fromHalf(toHalfD(v)); }

// max(v, 0) and min(v, 0) that keep a NaN, as the vector instructions do.
double maxZero(double v) { return std::isnan(v) ? v : (v > 0 ? v : 0.0); }
// Comparisons with NaN are false, so without the isnan test a NaN would turn into 0.
double minZero(double v) { return std::isnan(v) ? v : (v < 0 ? v : 0.0); }

// WidenedF16 belongs here although its terms are added in single precision, because its result is
// a half before the activation.
bool halfOrder(Order o) { return o == Order::FusedF16 || o == Order::WidenedF16 || o == Order::LanesF16; }

double activate(double v, const DwAct& a, bool fp16) {
  switch (a.kind) {
    case 1:
      return maxZero(v);
    case 2: {
      // The limit is rounded first, so that a clamped result is itself a half value.
      const double upper = fp16 ? fromHalf(toHalf(a.upper)) : a.upper;
      const double m = maxZero(v);
      return std::isnan(m) ? m : (m < upper ? m : upper);
    }
    // One of the two parts is zero for any number: with slope 0.25, -2 gives -2 * 0.25 + 0 = -0.5
    // and 3 gives 0 + 3. Half precision rounds once after the sum, single precision rounds the
    // product and then the sum.
    case 6: {
      if (fp16) return half(minZero(v) * fromHalf(toHalf(a.slope)) + maxZero(v));
      const float product = static_cast<float>(minZero(v)) * a.slope;
      return static_cast<float>(static_cast<float>(maxZero(v)) + product);
    }
    default:
      return v;
  }
}

using K = DepthwiseKernel;

// The name is the only source for these helpers, so renaming a kernel can change the reference it
// is compared with.
bool isHalfKernel(K k) {
  const std::string n = depthwiseKernelName(k);
  return n.find("F16") != std::string::npos;
}

bool isArm(K k) { return std::string(depthwiseKernelName(k)).rfind("arm::", 0) == 0; }

bool isOneByOne(K k) {
  const std::string n = depthwiseKernelName(k);
  return n.find("Scalar") != std::string::npos || n.find("Dilated") != std::string::npos;
}

bool isGroupIn(K k) { return std::string(depthwiseKernelName(k)).find("groupConvIn") != std::string::npos; }

}  // namespace

bool kernelIsHalf(K k) { return isHalfKernel(k); }

// For example, simd::dwConvGeneralF16x12 gives FusedF16, simd::groupConvScalarF16 gives WidenedF16
// and simd::groupConvInF32x8 gives LanesF32.
Order kernelOrder(K k) {
  const bool h = isHalfKernel(k);
  if (isArm(k)) return h ? Order::FusedF16 : Order::FusedF32;
  if (isOneByOne(k)) return h ? Order::WidenedF16 : Order::SeparateF32;
  if (isGroupIn(k)) return h ? Order::LanesF16 : Order::LanesF32;
  return h ? Order::FusedF16 : Order::SeparateF32;
}

// Only the last digit is read, so a name ending in x16 gives 4; that does no harm, as the count
// matters only to the Lanes orders.
int kernelLanes(K k) {
  const std::string n = depthwiseKernelName(k);
  return n.back() == '8' ? 8 : 4;
}

// Activation kinds the kernel applies in its stores.
bool kernelFuses(K k, int32_t kind) {
  if (kind == 0 || isOneByOne(k)) return false;
  if (isArm(k)) return kind == 1;
  return kind == 1 || kind == 2 || kind == 6;
}

int32_t DwShape::hOut() const { return extentOf(hIn, pt, pb, kh, dh, sh); }
int32_t DwShape::wOut() const { return extentOf(wIn, pl, pr, kw, dw, sw); }

// The group must be at least 1 and no larger than cOut, or the divisions by s.group and ocg would
// divide by zero.
std::vector<float> dwReference(const DwShape& s, const DwData& d, Order order, int lanes, const DwAct& act) {
  const int32_t ho = s.hOut(), wo = s.wOut();
  const int32_t icg = s.cIn / s.group, ocg = s.cOut / s.group;
  std::vector<float> out(static_cast<size_t>(ho > 0 ? ho : 0) * (wo > 0 ? wo : 0) * s.cOut);
  const bool fp16 = halfOrder(order);
  for (int32_t oy = 0; oy < ho; ++oy) {
    for (int32_t ox = 0; ox < wo; ++ox) {
      for (int32_t o = 0; o < s.cOut; ++o) {
        // With 12 outputs and 16 inputs in 2 groups, ocg is 6 and icg is 8, so output 7 is in
        // group 1 and reads inputs 8 to 15.
        const int32_t q = o / ocg;
        const double b = d.bias.empty() ? 0.0 : d.bias[o];
        double acc = b;
        std::vector<double> lane(lanes > 0 ? lanes : 1, 0.0);
        for (int32_t ky = 0; ky < s.kh; ++ky) {
          const int32_t iy = oy * s.sh - s.pt + ky * s.dh;
          // Padding is skipped, not added as zero, so an infinite weight over it cannot produce a
          // NaN.
          if (iy < 0 || iy >= s.hIn) continue;
          for (int32_t kx = 0; kx < s.kw; ++kx) {
            const int32_t ix = ox * s.sw - s.pl + kx * s.dw;
            if (ix < 0 || ix >= s.wIn) continue;
            for (int32_t ci = 0; ci < icg; ++ci) {
              const float w = d.weight[((static_cast<size_t>(o) * s.kh + ky) * s.kw + kx) * icg + ci];
              const float x = d.input[(static_cast<size_t>(iy) * s.wIn + ix) * s.cIn + q * icg + ci];
              switch (order) {
                case Order::FusedF32:
                  acc = std::fmaf(w, x, static_cast<float>(acc));
                  break;
                case Order::SeparateF32:
                case Order::WidenedF16:
                  acc = static_cast<float>(static_cast<float>(acc) + w * x);
                  break;
                case Order::FusedF16:
                  acc = half(static_cast<double>(w) * x + acc);
                  break;
                case Order::LanesF32: {
                  // With 8 inputs per group and 4 lanes, inputs 0 and 4 share lane 0.
                  double& l = lane[ci % lanes];
                  l = static_cast<float>(static_cast<float>(l) + w * x);
                  break;
                }
                case Order::LanesF16: {
                  double& l = lane[ci % lanes];
                  l = half(static_cast<double>(w) * x + l);
                  break;
                }
              }
            }
          }
        }
        if (order == Order::LanesF32 || order == Order::LanesF16) {
          acc = b;
          for (double l : lane) acc = order == Order::LanesF32 ? static_cast<float>(acc + l) : half(acc + l);
        }
        if (order == Order::WidenedF16) acc = half(acc);
        out[(static_cast<size_t>(oy) * wo + ox) * s.cOut + o] = static_cast<float>(activate(acc, act, fp16));
      }
    }
  }
  return out;
}

DwData dwData(const DwShape& s, bool fp16, bool withBias, uint32_t seed) {
  DwData d;
  // A group of 0 counts as 1, so data can also be made for layers meant to be refused.
  const size_t icg = static_cast<size_t>(s.cIn / (s.group > 0 ? s.group : 1));
  d.input = ramp(static_cast<size_t>(s.hIn) * s.wIn * s.cIn, -2.0f, 2.0f, seed);
  d.weight = ramp(static_cast<size_t>(s.cOut) * s.kh * s.kw * icg, -1.0f, 1.0f, seed + 1);
  if (withBias) d.bias = ramp(static_cast<size_t>(s.cOut), -1.0f, 1.0f, seed + 2);
  if (fp16) {
    for (auto* v : {&d.input, &d.weight, &d.bias}) {
      for (float& x : *v) x = fromHalf(toHalf(x));
    }
  }
  return d;
}

bool DwFixture::build(const DwShape& s, const DwData& d, bool fp16Mode, const DwAct& a, int32_t nodeGroup) {
  fp16 = fp16Mode;
  m.env.fp16 = fp16Mode;
  const bool withBias = !d.bias.empty();
  std::vector<std::string> weights = {"w"};
  if (withBias) weights.push_back("b");
  NodeBuilder nb("DepthwiseConv", {"x", "y"});
  NodeDef node = *nb.node();
  const char* wn[2] = {"w", "b"};
  for (size_t i = 0; i < weights.size(); ++i) node.weights[i] = wn[i];
  // Width comes before height in each pair, the same positions that networkDepthwiseLayers reads.
  // A negative nodeGroup means the group of the shape.
  const int32_t params[11] = {s.kw, s.kh, s.pl, s.pr, s.pt, s.pb, s.sw, s.sh, s.dw, s.dh,
                              nodeGroup >= 0 ? nodeGroup : s.group};
  for (int i = 0; i < 11; ++i) node.params[i] = params[i];

  // Weights in the channel-major order of the embedded tables: o, ci, ky, kx.
  const int32_t icg = s.cIn / (s.group > 0 ? s.group : 1);
  Tensor& w = m.constants["w"];
  w.name = "w";
  w.setDims(s.cOut, s.kh, s.kw, icg);
  const size_t wn_ = static_cast<size_t>(s.cOut) * s.kh * s.kw * icg;
  presetBuffer(&w, fp16 ? kDataFp16 : kDataFp32, wn_, 0);
  for (int32_t o = 0; o < s.cOut; ++o) {
    for (int32_t ky = 0; ky < s.kh; ++ky) {
      for (int32_t kx = 0; kx < s.kw; ++kx) {
        for (int32_t ci = 0; ci < icg; ++ci) {
          const float v = d.weight[((static_cast<size_t>(o) * s.kh + ky) * s.kw + kx) * icg + ci];
          // With 2 inputs per group and a 3x3 kernel, o 1, ci 1, ky 0, kx 2 moves from index 23 to
          // 29. With one input per group both orders agree.
          const size_t at = ((static_cast<size_t>(o) * icg + ci) * s.kh + ky) * s.kw + kx;
          if (fp16) {
            static_cast<uint16_t*>(w.buffers[kDataFp16])[at] = toHalf(v);
          } else {
            static_cast<float*>(w.buffers[kDataFp32])[at] = v;
          }
        }
      }
    }
  }
  // The dims list o, kh, kw, ci although the values lie as o, ci, ky, kx; this format marks the
  // difference.
  w.format = 1;
  if (withBias) {
    Tensor& b = m.constants["b"];
    b.name = "b";
    fillAs(fp16, &b, 1, 1, static_cast<int>(d.bias.size()), d.bias);
  }
  fillAs(fp16, &m.t("x"), s.hIn, s.wIn, s.cIn, d.input);
  layer = m.keep(createArmDepthwiseConv(&node, &m.tensors, &m.constants));
  if (a.kind != 0) {
    NodeBuilder na("Activation", {"y", "y"});
    na.param(0, a.kind).paramFloat(16, a.kind == 2 ? a.upper : a.slope);
    act = m.keep<simd::Activation>(createArmActivation(na.node(), &m.tensors, &m.constants));
    // Cleared first, so that the activation is the first post-op.
    layer->postOps.clear();
    layer->addPostOp(act);
  }
  const bool ok = layer->reshape();
  const int32_t ho = s.hOut(), wo = s.wOut();
  // A negative extent counts as 0, since converting it to size_t would give a huge count.
  outCount = static_cast<size_t>(ho > 0 ? ho : 0) * (wo > 0 ? wo : 0) * s.cOut;
  // Done after reshape, so nothing reshape does to y can disturb the sentinels, and done even when
  // the layer was refused.
  presetAs(fp16, &m.t("y"), outCount, kExtra);
  return ok;
}

std::vector<float> DwFixture::output() const { return readAs(fp16, m.tensors.at("y"), outCount); }

bool DwFixture::canariesIntact() const { return sentinelsIntactAs(fp16, m.tensors.at("y"), outCount, kExtra); }

// A mismatch is written to *why, so it must not be null.
bool sameValues(const std::vector<float>& got, const std::vector<float>& want, std::string* why) {
  if (got.size() != want.size()) {
    *why = "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    return false;
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const bool same = (std::isnan(got[i]) && std::isnan(want[i])) || got[i] == want[i];
    if (!same) {
      char text[128];
      // Nine significant digits tell any two different floats apart.
      std::snprintf(text, sizeof text, "element %zu: %.9g instead of %.9g", i, got[i], want[i]);
      *why = text;
      return false;
    }
  }
  return true;
}

}  // namespace face_roi::testing
