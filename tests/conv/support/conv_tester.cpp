/*
 * Builds a single convolution layer from a ConvCase, runs a kernel or the layer's forward on it
 * and compares the output value by value with a scalar reference. The reference repeats the order
 * in which a kernel family adds its terms and the points at which it rounds, because the
 * comparison allows no tolerance. A RefOrder names that order, and small functions derive from a
 * kernel id the order, whether the activation is fused and which mark it receives. The activation
 * is attached before the reshape, and its marks are read after the run.
 */
#include "tests/conv/support/conv_tester.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "layers/activation.h"
#include "layers/conv/conv.h"
#include "layers/layer_factories.h"

namespace face_roi::testing {

namespace {

// An activation the kernels must not fuse: not a simd::Activation.
class PlainActivation : public core::Activation {
 public:
  using core::Activation::Activation;
  // Reports success and changes nothing; the checks only look at the marks and at the unactivated
  // output.
  int forward(core::RunEnv*) override { return 1; }
};

// Kind 1 is a ReLU, kind 2 also caps the value at upper, and kind 6 scales the negative part: -2
// with slope 0.25 splits into pos 0 and neg -2 and gives -0.5. Other kinds return the value as it
// is, and a NaN comes back as NaN.
float epilogueF32(float v, int kind, float upper, float slope) {
  if (std::isnan(v)) return v;
  const float pos = v > 0.0f ? v : 0.0f;
  const float neg = v < 0.0f ? v : 0.0f;
  switch (kind) {
    case 1:
      return pos;
    case 2:
      return std::isnan(upper) ? upper : (pos < upper ? pos : upper);
    case 6: {
      const float product = neg * slope;
      return pos + product;
    }
    default:
      return v;
  }
}

// Columns of one output row that the row scheme's interior computes (tiles of `tile` columns).
bool interiorColumn(const ConvCase& c, int ox, int tile) {
  const int L = c.pl > 0 ? (c.pl + c.sw - 1) / c.sw : 0;
  const int R = c.pr > 0 ? (c.pr + c.sw - 1) / c.sw : 0;
  const int W = c.wOut();
  const int leftEnd = std::min(L, W);
  const int n = W - L - R;
  // With fewer inner columns than one tile the range is empty and every column counts as border.
  // For W 12, one border column on each side and tile 4, n is 10 and end is 9, so columns 1 to 8
  // are interior.
  const int end = n >= tile ? L + n / tile * tile : leftEnd;
  return ox >= leftEnd && ox < end;
}

// The half-open kernel ranges that meet the input, and the input position of kernel tap (0, 0),
// which is negative where the window starts in the padding.
struct Ranges {
  int ky0, ky1, kx0, kx1, iy0, ix0;
};

// For a 3-row kernel with stride 1 and pad 1, output row 0 gives iy0 -1 and ky0 1. A window wholly
// outside the input ends with equal bounds, an empty range.
Ranges ranges(const ConvCase& c, int oy, int ox) {
  Ranges r;
  r.iy0 = oy * c.sh - c.pt;
  r.ix0 = ox * c.sw - c.pl;
  r.ky0 = 0;
  while (r.ky0 < c.kh && r.iy0 + r.ky0 * c.dh < 0) ++r.ky0;
  r.ky1 = c.kh;
  while (r.ky1 > r.ky0 && r.iy0 + (r.ky1 - 1) * c.dh >= c.hIn) --r.ky1;
  r.kx0 = 0;
  while (r.kx0 < c.kw && r.ix0 + r.kx0 * c.dw < 0) ++r.kx0;
  r.kx1 = c.kw;
  while (r.kx1 > r.kx0 && r.ix0 + (r.kx1 - 1) * c.dw >= c.wIn) --r.kx1;
  return r;
}

}  // namespace

// Exact comparison, except that plus and minus zero are equal and any NaN matches any other.
bool sameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Each output value takes one branch chosen by the order. The first branch lists its terms and
// then adds them up; the others walk the clipped window or, for the single-output interior, add in
// lanes.
std::vector<float> referenceConv(const ConvCase& c, RefOrder order, const std::vector<float>& input,
                                 const std::vector<float>& weight, const std::vector<float>& bias, bool fused) {
  const int H = c.hOut(), W = c.wOut();
  std::vector<float> out(static_cast<size_t>(std::max(H, 0)) * std::max(W, 0) * c.cOut);
  // Unlike the ARM references this does no bounds check, so callers may pass only positions inside
  // the input.
  auto in = [&](int y, int x, int ci) { return input[(static_cast<size_t>(y) * c.wIn + x) * c.cIn + ci]; };
  auto wt = [&](int co, int ky, int kx, int ci) {
    return weight[((static_cast<size_t>(co) * c.kh + ky) * c.kw + kx) * c.cIn + ci];
  };
  // Kind 0 falls to the default case of both epilogues, which returns the value unchanged.
  const int kind = fused ? c.actKind : 0;
  auto finish = [&](float v) -> float {
    if (!c.fp16) return epilogueF32(v, kind, c.upper, c.slope);
    return fromHalf(refHalfEpilogue(toHalf(v), kind, c.upper, c.slope));
  };
  for (int oy = 0; oy < H; ++oy) {
    for (int ox = 0; ox < W; ++ox) {
      const Ranges r = ranges(c, oy, ox);
      const bool rows = r.ky0 < r.ky1, cols = r.kx0 < r.kx1;
      for (int co = 0; co < c.cOut; ++co) {
        float value = 0.0f;
        // Every term of the window in (ky, kx, ci) order.
        auto forTerms = [&](auto&& f) {
          // With an empty window no term is added and the result is the bias.
          if (!rows || !cols) return;
          for (int ky = r.ky0; ky < r.ky1; ++ky)
            for (int kx = r.kx0; kx < r.kx1; ++kx)
              for (int ci = 0; ci < c.cIn; ++ci) f(wt(co, ky, kx, ci), in(r.iy0 + ky * c.dh, r.ix0 + kx * c.dw, ci));
        };
        if (order == RefOrder::K3S1P1 || order == RefOrder::FirstLayer) {
          // The terms in the family's own order, as (ky, kx, ci) triples of the clipped window.
          std::vector<int> terms;
          auto add = [&](int ky, int kx, int ci) {
            terms.push_back(ky);
            terms.push_back(kx);
            terms.push_back(ci);
          };
          if (order == RefOrder::K3S1P1) {
            // For W 10, columns 0 to 7 add channel by channel and columns 8 and 9 add kernel
            // column by kernel column. Width 4 is an exception: all its columns use the second
            // order.
            const int tileEnd = W == 4 ? 0 : W / 4 * 4;
            for (int ky = r.ky0; ky < r.ky1; ++ky) {
              if (ox < tileEnd) {
                for (int ci = 0; ci < c.cIn; ++ci)
                  for (int kx = r.kx0; kx < r.kx1; ++kx) add(ky, kx, ci);
              } else {
                for (int kx = r.kx0; kx < r.kx1; ++kx)
                  for (int ci = 0; ci < c.cIn; ++ci) add(ky, kx, ci);
              }
            }
          } else {
            // Window row 0 of output row 0 is the zero row (added); column 0 leaves out kx 0.
            for (int ky = 0; ky < 3; ++ky) {
              // For three channels a window row adds kx 0 and 2 of channel 0, then of channel 1,
              // then of channel 2, and last kx 1 of all three. The right and lower taps are read
              // unclipped, so the window must end inside the input.
              for (int ci = 0; ci < c.cIn; ++ci) {
                if (ox > 0) add(ky, 0, ci);
                add(ky, 2, ci);
              }
              for (int ci = 0; ci < c.cIn; ++ci) add(ky, 1, ci);
            }
          }
          // Both sums start from the bias, but only the one matching the precision is updated and
          // used.
          float accF = bias[co];
          uint16_t accH = toHalf(bias[co]);
          for (size_t t = 0; t < terms.size(); t += 3) {
            const int ky = terms[t], kx = terms[t + 1], ci = terms[t + 2];
            const int iy = r.iy0 + ky * c.dh;
            // Only the first-layer order can reach a negative row here, since the other one lists
            // clipped rows. The zero still takes part as a term of the sum.
            const float x = iy < 0 ? 0.0f : in(iy, r.ix0 + kx * c.dw, ci);
            const float w = wt(co, ky, kx, ci);
            if (c.fp16) {
              accH = refHalfFma(accH, toHalf(w), toHalf(x));
            } else {
              const float p = w * x;
              accF = accF + p;
            }
          }
          out[(static_cast<size_t>(oy) * W + ox) * c.cOut + co] = finish(c.fp16 ? fromHalf(accH) : accF);
          continue;
        }
        const bool line = order == RefOrder::Line4 || order == RefOrder::Line8;
        // Only the fp16 border columns of the line kernels round differently; their interior, and
        // all their fp32 columns, share the direct branch below.
        const bool lineBorder = line && !interiorColumn(c, ox, order == RefOrder::Line8 ? 8 : 4);
        if (order == RefOrder::Direct || (line && (!c.fp16 || !lineBorder))) {
          if (c.fp16) {
            uint16_t acc = toHalf(bias[co]);
            forTerms([&](float w, float x) { acc = refHalfFma(acc, toHalf(w), toHalf(x)); });
            value = fromHalf(acc);
          } else {
            float acc = bias[co];
            forTerms([&](float w, float x) {
              const float p = w * x;
              acc = acc + p;
            });
            value = acc;
          }
          value = finish(value);
        } else if (line) {
          // fp16 line border: fp32 product and sum, rounded to half after every addition.
          float acc = bias[co];
          forTerms([&](float w, float x) {
            const float p = w * x;
            acc = fromHalf(toHalf(acc + p));
          });
          value = finish(acc);
        } else if (order == RefOrder::Scalar) {
          // Sums in fp32 even for fp16 data and rounds to half once, at the end. No activation is
          // applied, which agrees with kernelFuses.
          float acc = bias[co];
          forTerms([&](float w, float x) {
            const float p = w * x;
            acc = acc + p;
          });
          value = c.fp16 ? fromHalf(toHalf(acc)) : acc;
        } else {
          // One output channel, general members.
          const int group = order == RefOrder::Out1Groups2 ? 2 : order == RefOrder::Out1Groups8 ? 8 : 4;
          // This sum collects the bias and the terms that fit no full group. The grouped terms of
          // an interior column go to separate lanes, which start at zero, run on through all
          // kernel rows and join the sum at the end.
          float sum = bias[co];
          if (!interiorColumn(c, ox, 4)) {
            forTerms([&](float w, float x) {
              const float p = w * x;
              sum = sum + p;
            });
          } else {
            // One kernel row seen as a flat run of taps with the channel changing fastest. With kw
            // 3, cIn 3 and group 4 the run is 9 and grouped is 8: taps 0 to 7 fill the four lanes
            // twice, and tap 8 goes to the sum.
            const int run = c.kw * c.cIn;
            const int grouped = run >= group ? run / group * group : 0;
            std::vector<float> lanesF(group, 0.0f);
            std::vector<uint16_t> lanesH(group, 0);
            for (int ky = r.ky0; ky < r.ky1; ++ky) {
              for (int i = 0; i < run; ++i) {
                // Tap i splits back into kernel column and channel: with cIn 3, tap 5 is column 1,
                // channel 2.
                const float w = wt(co, ky, i / c.cIn, i % c.cIn);
                const float x = in(r.iy0 + ky, r.ix0 + i / c.cIn, i % c.cIn);
                if (i < grouped) {
                  if (c.fp16) {
                    // In fp16 the lanes accumulate in half with fused steps, while the leftover
                    // taps below are added in fp32.
                    lanesH[i % group] = refHalfFma(lanesH[i % group], toHalf(w), toHalf(x));
                  } else {
                    const float p = w * x;
                    lanesF[i % group] = lanesF[i % group] + p;
                  }
                } else {
                  const float p = w * x;
                  sum = sum + p;
                }
              }
            }
            // The lanes join one at a time from lane 0 upward; adding them pairwise could round
            // differently.
            for (int l = 0; l < group; ++l) sum = sum + (c.fp16 ? fromHalf(lanesH[l]) : lanesF[l]);
          }
          value = c.fp16 ? fromHalf(toHalf(sum)) : sum;
        }
        out[(static_cast<size_t>(oy) * W + ox) * c.cOut + co] = value;
      }
    }
  }
  return out;
}

// An id without a case is treated as Direct, so a kernel that adds its terms in another order has
// to be listed here.
RefOrder refOrderOf(simd::ConvKernelId id) {
  using K = simd::ConvKernelId;
  switch (id) {
    case K::ScalarF32:
    case K::ScalarF16:
      return RefOrder::Scalar;
    case K::C2to1F32:
      return RefOrder::Out1Groups2;
    case K::Out1F32:
    case K::Out1F16:
      return RefOrder::Out1Groups4;
    case K::Out1DeepF16:
      return RefOrder::Out1Groups8;
    case K::Out1K1x3F32:
    case K::Out1K3x1F32:
    case K::Out1K1x3F16Lane4:
    case K::Out1K3x1F16Lane4:
      return RefOrder::Line4;
    case K::Out1K1x3F16:
    case K::Out1K3x1F16:
      return RefOrder::Line8;
    case K::K3S1P1F32x8:
    case K::K3S1P1F32x4:
    case K::K3S1P1F16x16:
    case K::K3S1P1F16x8:
    case K::K3S1P1F16x8Lane4:
    case K::K3S1P1F16x4:
      return RefOrder::K3S1P1;
    case K::FirstLayerC3F32x8:
    case K::FirstLayerC3F32x12:
    case K::FirstLayerC3F32x4:
    case K::FirstLayerC1F32x4:
    case K::FirstLayerC3F16x8:
    case K::FirstLayerC3F16x12:
    case K::FirstLayerC3F16x8Lane4:
    case K::FirstLayerC3F16x4:
    case K::FirstLayerC1F16x8:
    case K::FirstLayerC1F16x4:
      return RefOrder::FirstLayer;
    default:
      return RefOrder::Direct;  // general, dilated, pointwise
  }
}

// Derived from the order alone: the scalar and the grouped single-output families leave the
// activation unapplied, and their branches in referenceConv skip the epilogue to match.
bool kernelFuses(simd::ConvKernelId id) {
  const RefOrder order = refOrderOf(id);
  return order != RefOrder::Scalar && order != RefOrder::Out1Groups2 && order != RefOrder::Out1Groups4 &&
         order != RefOrder::Out1Groups8;
}

// Relies on the pointwise ids being contiguous in the enum; any id placed between these two counts
// as pointwise.
bool kernelMarksComputedByProducer(simd::ConvKernelId id) {
  return id >= simd::ConvKernelId::PointwiseF32x12 && id <= simd::ConvKernelId::PointwiseF16x4;
}

// A null kernel must stop here, because run takes null to mean the layer's forward and would
// quietly test that instead.
void ConvTester::test(simd::ConvKernel kernel, RefOrder order, bool fuses) const {
  ASSERT_NE(kernel, nullptr);
  run(kernel, order, fuses);
}

void ConvTester::testForward(RefOrder order, bool fuses) const { run(nullptr, order, fuses); }

// Prepares the data, builds the layer and its activation, reshapes, presets the output and runs.
// Then it checks the activation's marks, the values and the bytes after the output, in that order.
void ConvTester::run(simd::ConvKernel kernel, RefOrder order, bool fuses) const {
  const ConvCase& c = c_;
  if (c.fp16) SKIP_WITHOUT_FP16();
  Maps m;
  m.env.fp16 = c.fp16;
  // In fp16 the data is rounded first, so that the reference and the tensors start from identical
  // values.
  auto representable = [&](std::vector<float> v) {
    if (c.fp16) {
      for (float& x : v) x = fromHalf(toHalf(x));
    }
    return v;
  };
  std::vector<float> input = representable(in_.empty() ? ramp(static_cast<size_t>(c.hIn) * c.wIn * c.cIn, -1.0f, 1.0f, c.seed) : in_);
  // Applied after the data is chosen, so they also override a supplied input; an index past the
  // end is ignored.
  for (const Poke& p : pokes_) {
    if (p.index < input.size()) input[p.index] = p.value;
  }
  const size_t weightCount = static_cast<size_t>(c.cOut) * c.kh * c.kw * c.cIn;
  const std::vector<float> weight = representable(w_.empty() ? ramp(weightCount, -0.5f, 0.5f, c.seed + 101) : w_);
  std::vector<float> bias = representable(b_.empty() ? ramp(static_cast<size_t>(c.cOut), -0.5f, 0.5f, c.seed + 202) : b_);
  ASSERT_EQ(input.size(), static_cast<size_t>(c.hIn) * c.wIn * c.cIn);
  ASSERT_EQ(weight.size(), weightCount);
  ASSERT_EQ(bias.size(), static_cast<size_t>(c.cOut));
  if (!c.hasBias) std::fill(bias.begin(), bias.end(), 0.0f);

  // Without a bias the node names only the weights, while the reference still receives a vector of
  // zeros.
  std::unique_ptr<NodeBuilder> builder =
      c.hasBias ? std::make_unique<NodeBuilder>("Conv", std::initializer_list<std::string>{"x", "y"},
                                                std::initializer_list<std::string>{"w", "b"})
                : std::make_unique<NodeBuilder>("Conv", std::initializer_list<std::string>{"x", "y"},
                                                std::initializer_list<std::string>{"w"});
  NodeBuilder& nb = *builder;
  // Width comes before height for kernel, stride and dilation, the reverse of the order in
  // ConvCase's use elsewhere in this function.
  const int32_t params[10] = {c.kw, c.kh, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh};
  for (int i = 0; i < 10; ++i) nb.param(i, params[i]);

  // Weights as the embedded network holds them: layout 1, (o, i, kh, kw).
  Tensor& w = m.constants["w"];
  w.name = "w";
  w.setDims(c.cOut, c.kh, c.kw, c.cIn);
  w.format = 1;
  const int slot = c.fp16 ? kDataFp16 : kDataFp32;
  // Asks for at least one element, so a case with no weights does not request an empty buffer.
  ASSERT_NE(w.allocateBuffer(slot, std::max<size_t>(weightCount, 1)), nullptr);
  for (int o = 0; o < c.cOut; ++o)
    for (int i = 0; i < c.cIn; ++i)
      for (int ky = 0; ky < c.kh; ++ky)
        for (int kx = 0; kx < c.kw; ++kx) {
          // Moves the channel ahead of the kernel position. With cIn 2 and a 3x3 kernel, output 0,
          // channel 1, row 0, column 2 is read from index 5 and stored at index 11.
          const size_t dst = ((static_cast<size_t>(o) * c.cIn + i) * c.kh + ky) * c.kw + kx;
          const float v = weight[((static_cast<size_t>(o) * c.kh + ky) * c.kw + kx) * c.cIn + i];
          if (c.fp16) {
            static_cast<uint16_t*>(w.buffers[slot])[dst] = toHalf(v);
          } else {
            static_cast<float*>(w.buffers[slot])[dst] = v;
          }
        }
  if (c.hasBias) {
    Tensor& b = m.constants["b"];
    b.name = "b";
    fillAs(c.fp16, &b, 1, 1, c.cOut, bias);
  }
  Layer* layer = m.keep(createArmConv(nb.node(), &m.tensors, &m.constants));
  auto* conv = dynamic_cast<core::Conv*>(layer);
  ASSERT_NE(conv, nullptr);
  // Values past the input are the harness's NaN sentinels: a read past the tensor reaching a sum shows.
  fillAs(c.fp16, &m.t("x"), c.hIn, c.wIn, c.cIn, input, 16);

  Layer* act = nullptr;
  NodeBuilder na("Activation", {"y", "y2"});
  // Parameter 16 serves two purposes: the upper bound for kind 2, the slope for the others.
  na.param(0, c.actKind).paramFloat(16, c.actKind == 2 ? c.upper : c.slope);
  if (c.actKind != 0) {
    if (c.foreignActivation) {
      act = m.keep(new PlainActivation(na.node(), &m.tensors, &m.constants));
    } else {
      act = m.keep(createSimdActivation(na.node(), &m.tensors, &m.constants));
    }
    layer->addPostOp(act);
  }

  // The reshape has to come before the preset, since it gives the output the dimensions that are
  // checked next.
  ASSERT_TRUE(layer->reshape());
  ASSERT_EQ(m.t("y").dims[1], c.hOut());
  ASSERT_EQ(m.t("y").dims[2], c.wOut());
  const size_t n = static_cast<size_t>(std::max(c.hOut(), 0)) * std::max(c.wOut(), 0) * c.cOut;
  constexpr size_t kCanaries = 24;
  presetAs(c.fp16, &m.t("y"), n, kCanaries);

  const int result = kernel != nullptr ? kernel(conv) : layer->forward(&m.env);
  ASSERT_EQ(result, 1);

  const bool fusable = c.actKind == 1 || c.actKind == 2 || c.actKind == 6;
  // Decides both the expected mark and whether the reference applies the activation, so the two
  // checks cannot disagree.
  const bool fused = fuses && fusable && !c.foreignActivation;
  if (act != nullptr) {
    // At most one mark may be set: the expected one exactly when the activation was fused, the
    // other one not at all.
    EXPECT_EQ(c.producerMark ? act->computedByProducer : act->skipped, fused) << "activation mark";
    EXPECT_FALSE(c.producerMark ? act->skipped : act->computedByProducer) << "the other mark";
  }
  // A supplied expectation must already include the activation. An empty one counts as not given.
  const std::vector<float> expected =
      expected_.empty() ? referenceConv(c, order, input, weight, bias, fused) : expected_;
  ASSERT_EQ(expected.size(), n);
  const std::vector<float> got = readAs(c.fp16, m.t("y"), n);
  // Stops after eight mismatches, so that a wholly wrong output does not flood the log.
  int reported = 0;
  for (size_t i = 0; i < n && reported < 8; ++i) {
    if (!sameValue(got[i], expected[i])) {
      // Splits the flat index into row, column and channel: with 4 columns and 3 channels, index
      // 17 is pixel 5, channel 2, reported as (1, 1, 2).
      const size_t pix = i / c.cOut;
      ADD_FAILURE() << "output (" << pix / c.wOut() << ", " << pix % c.wOut() << ", " << i % c.cOut
                    << "): got " << got[i] << ", expected " << expected[i];
      ++reported;
    }
  }
  EXPECT_TRUE(sentinelsIntactAs(c.fp16, m.t("y"), n, kCanaries)) << "bytes after the output were written";
}

}  // namespace face_roi::testing
