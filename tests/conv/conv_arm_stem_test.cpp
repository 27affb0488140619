// The ARM-level stem kernels against the scalar reference in their order (bias, then per kernel row,
// input channel and kx one fused multiply-add, the padding zeros included): rows of every width
// around the tile (narrower than one tile, exactly one, one moved back), pads 0 and 1, one and three
// channels, the fused ReLU; 8-bit input against float input on the network's first layer; an input
// without data reported as failure; shapes outside the ring's contract declined.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "layers/layer_factories.h"
#include "layers/conv/conv.h"
#include "layers/conv/conv_arm.h"
#include "runtime/convert.h"
#include "runtime/model/embedded_model.h"
#include "tests/conv/support/conv_arm_reference.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

// A stem kernel with the sizes its test shapes are derived from: block counts output channels,
// tile counts output columns. Both must agree with the kernel's own loops, or widths meant for the
// edge of a tile land elsewhere and still pass.
struct StemMember {
  K id;
  int block, tile;
};
const StemMember kMembers[] = {{K::ConvStemF32x16, 16, 6}, {K::ConvStemF32x12, 12, 8}, {K::ConvStemF32x8, 8, 12}};

TEST(ArmStem, RowWidthsPadsAndChannels) {
  struct Pads { int l, r, t, b; } pads[] = {{1, 1, 1, 1}, {0, 1, 0, 1}, {1, 0, 1, 0}, {0, 0, 0, 0}};
  // The seed also picks variants: its remainders set the extra input column, the number of blocks,
  // the height and the ReLU. Adding or reordering cases therefore changes the variants of the
  // later ones.
  uint32_t seed = 1;
  // For a tile of 6 the widths below are 1, 3, 5, 6, 7 and 17. At 17 the tiles start at 0, 6 and
  // 11, the last moved back from 12 so that it ends on the last column.
  for (const StemMember& m : kMembers) {
    // Output widths: 1, below one tile, one tile, one tile and one moved back, several.
    for (int wOut : {1, 3, m.tile - 1, m.tile, m.tile + 1, 2 * m.tile + 5}) {
      for (const Pads& p : pads) {
        for (int cIn : {1, 3}) {
          // Inverts W_out = (W_in + pads - 3) / 2 + 1. For W_out 6, pads 1 and 1 and an odd seed
          // it gives 12, and (12 + 2 - 3) / 2 + 1 = 6 again, since the division drops the spare
          // column.
          const int wIn = 2 * wOut + 1 - p.l - p.r + (seed % 2);  // odd and even widths
          const int hIn = 5 + static_cast<int>(seed % 3);
          SCOPED_TRACE("W_out " + std::to_string(wOut) + " pads " + std::to_string(p.l) + std::to_string(p.r) +
                       std::to_string(p.t) + std::to_string(p.b) + " cIn " + std::to_string(cIn));
          ConvTester t;
          t.input(hIn, wIn, cIn).outputChannels(m.block * (1 + static_cast<int>(seed % 2))).kernel(3, 3).stride(2);
          t.pads(p.l, p.r, p.t, p.b).seed(seed++);
          // The seed has already been raised above, so the case built with seed 2 tests 3 here and
          // gets the ReLU.
          if (seed % 3 == 0) t.relu();
          // Guards the width formula: a wrong width would quietly exercise another tile remainder.
          ASSERT_EQ(t.spec().wOut(), wOut);
          checkArmKernel(t, m.id);
        }
      }
    }
  }
}

TEST(ArmStem, ActivationsAndNan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const StemMember& m : kMembers) {
    // Value 40 is row 0, pixel 13, channel 1 (13 x 3 + 1). With stride 2 and pad 1 it falls into
    // output columns 6 and 7 of row 0, whose sums must still be NaN after the ReLU.
    checkArmKernel(ConvTester().input(9, 30, 3).outputChannels(m.block).kernel(3, 3).stride(2).pad(1).relu(), m.id,
                   false, {{40, nan}});
    checkArmKernel(ConvTester().input(9, 30, 3).outputChannels(m.block).kernel(3, 3).stride(2).pad(1).boundedRelu(0.3f),
                   m.id);
    checkArmKernel(ConvTester().input(9, 30, 3).outputChannels(m.block).kernel(3, 3).stride(2).pad(1).activation(5),
                   m.id);
  }
}

// The final argument sends the run through the layer, so the tree has to reach this member itself.
// The last tile starts at 64 - 12 = 52 and computes columns 52 to 59 a second time.
TEST(ArmStem, TheNetworksFirstLayerThroughTheLayer) {
  // 128 x 128 x 3 to 64 x 64 x 8: tiles at 0, 12, 24, 36, 48 and 52 (moved back).
  checkArmKernel(ConvTester().input(128, 128, 3).outputChannels(8).kernel(3, 3).stride(2).pad(1).relu(),
                 K::ConvStemF32x8, true);
}

// The network's first convolution with its own weights, on an image given as bytes or as the floats
// those bytes normalise to.
struct FirstLayer {
  // Holds the tensors and keeps the layer that the raw pointers below refer to, so those are valid
  // only as long as this object lives.
  Maps m;
  Layer* layer = nullptr;
  core::Conv* conv = nullptr;
  Tensor* in = nullptr;
  Tensor* out = nullptr;

  // Leaves the input with a shape but no buffer; the caller chooses bytes or floats before run().
  // A constructor cannot use the fatal ASSERT macros, so a missing node is recorded and the
  // pointers stay null for the test to check.
  FirstLayer() {
    const NodeDef* node = nullptr;
    for (const NodeDef& n : kEmbeddedNodes) {
      if (std::strcmp(n.type, "Conv") == 0) {
        node = &n;
        break;
      }
    }
    EXPECT_NE(node, nullptr);
    if (node == nullptr) return;
    for (const TensorDef& def : kEmbeddedTensors) {
      // A node may lack a weight name, and strcmp must not be given null.
      for (const char* w : {node->weights[0], node->weights[1]}) {
        if (w != nullptr && std::strcmp(def.name, w) == 0) m.constants[def.name].bind(def, nullptr, true);
      }
    }
    layer = m.keep(createArmConv(node, &m.tensors, &m.constants));
    conv = dynamic_cast<core::Conv*>(layer);
    in = conv->inputs[0];
    out = conv->outputs[0];
    in->setDims(1, 128, 128, 3);
  }
  // Runs the stem; the output's values.
  std::vector<float> run() {
    EXPECT_TRUE(conv->reshape());
    EXPECT_EQ(arm::convStemF32x8(conv), 1);
    const float* y = static_cast<const float*>(out->buffers[kDataFp32]);
    // The copy outlives the layer. Its fixed size holds only for 8 output channels, which the test
    // asserts before the first run.
    return std::vector<float>(y, y + 64 * 64 * 8);
  }
};

TEST(ArmStem, BytesAndFloatsGiveEqualResultsOnTheNetworksFirstLayer) {
  std::vector<uint8_t> image(128 * 128 * 3);
  // A row has 384 bytes. As 37 is odd, 256 neighbouring bytes of a row take every byte value; the
  // 11 added per row makes row 1 start at 139 and keeps all 128 rows different.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 37 + i / 384 * 11) % 256);
  const float mean = 0.0f, scale = 1.0f / 255.0f;

  FirstLayer bytes;
  ASSERT_NE(bytes.conv, nullptr);
  ASSERT_EQ(bytes.conv->weight->dims[0], 8);
  auto* b = static_cast<uint8_t*>(bytes.in->allocateBuffer(kDataU8, image.size()));
  std::memcpy(b, image.data(), image.size());
  for (int c = 0; c < 3; ++c) {
    bytes.in->mean[c] = mean;
    bytes.in->scale[c] = scale;
  }
  const std::vector<float> fromBytes = bytes.run();

  FirstLayer floats;
  auto* f = static_cast<float*>(floats.in->allocateBuffer(kDataFp32, image.size()));
  normalizeU8ToFp32(image.data(), f, image.size(), mean, scale);
  // With a float buffer present the bytes are not read.
  auto* ignored = static_cast<uint8_t*>(floats.in->allocateBuffer(kDataU8, image.size()));
  // Were these bytes read, the output would no longer match the byte run.
  std::memset(ignored, 255, image.size());
  const std::vector<float> fromFloats = floats.run();

  ASSERT_EQ(fromBytes.size(), fromFloats.size());
  int differences = 0;
  // Comparing bits also tells 0 from -0. Counting gives one failure instead of up to 32768
  // messages.
  for (size_t i = 0; i < fromBytes.size(); ++i) differences += bitsOf(fromBytes[i]) != bitsOf(fromFloats[i]);
  EXPECT_EQ(differences, 0);

  // And both equal the reference on the normalised image.
  ConvCase c;
  c.hIn = c.wIn = 128;
  c.cIn = 3;
  c.cOut = 8;
  c.kh = c.kw = 3;
  c.sh = c.sw = 2;
  c.pl = c.pr = c.pt = c.pb = 1;
  std::vector<float> weight(8 * 27), bias(8);
  const TensorDef* wd = nullptr;
  const TensorDef* bd = nullptr;
  for (const TensorDef& def : kEmbeddedTensors) {
    if (std::strcmp(def.name, floats.conv->weight->name.c_str()) == 0) wd = &def;
    if (std::strcmp(def.name, floats.conv->bias->name.c_str()) == 0) bd = &def;
  }
  ASSERT_NE(wd, nullptr);
  ASSERT_NE(bd, nullptr);
  ASSERT_EQ(wd->format, 1);
  const auto* wsrc = static_cast<const float*>(wd->data);
  // Moves the input channel from before the kernel axes to the innermost place. For o 1, i 2, ky
  // 0, kx 1, source index 46 goes to 32.
  for (int o = 0; o < 8; ++o)
    for (int i = 0; i < 3; ++i)
      for (int ky = 0; ky < 3; ++ky)
        for (int kx = 0; kx < 3; ++kx) weight[((o * 3 + ky) * 3 + kx) * 3 + i] = wsrc[((o * 3 + i) * 3 + ky) * 3 + kx];
  std::memcpy(bias.data(), bd->data, sizeof(float) * 8);
  const std::vector<float> expected =
      armReferenceConv(c, K::ConvStemF32x8, std::vector<float>(f, f + image.size()), weight, bias, false);
  // The check above is not fatal, so its count must not carry over into this one.
  differences = 0;
  for (size_t i = 0; i < expected.size(); ++i) differences += !sameValue(fromFloats[i], expected[i]);
  EXPECT_EQ(differences, 0);
}

TEST(ArmStem, AnInputWithoutDataIsReportedAndNothingIsWritten) {
  Maps m;
  NodeBuilder nb("Conv", {"x", "y"}, {"w", "b"});
  nb.param(0, 3).param(1, 3).param(2, 1).param(3, 1).param(4, 1).param(5, 1).param(6, 2).param(7, 2);
  Tensor& w = m.constants["w"];
  w.setDims(8, 3, 3, 3);
  w.format = 1;
  w.allocateBuffer(kDataFp32, 216);
  fillF32(&m.constants["b"], 1, 1, 8, std::vector<float>(8, 1.0f));
  Layer* layer = m.keep(createArmConv(nb.node(), &m.tensors, &m.constants));
  auto* conv = dynamic_cast<core::Conv*>(layer);
  NodeBuilder na("Activation", {"y", "y2"});
  na.param(0, 1);
  Layer* act = m.keep(createSimdActivation(na.node(), &m.tensors, &m.constants));
  layer->addPostOp(act);
  m.t("x").setDims(1, 16, 16, 3);  // shape, no buffer
  // Reshape needs only the input's shape, so it succeeds and the missing data first matters in the
  // kernel.
  ASSERT_TRUE(layer->reshape());
  presetBuffer(&m.t("y"), kDataFp32, 8 * 8 * 8, 8);
  EXPECT_EQ(arm::convStemF32x8(conv), 0);
  EXPECT_EQ(layer->forward(&m.env), 0) << "the layer reports the stem's failure";
  EXPECT_TRUE(sentinelsIntact(m.t("y"), kDataFp32, 0, 8 * 8 * 8 + 8));
  // A mark set before the failure would suppress an activation that nothing had fused.
  EXPECT_FALSE(act->skipped);
}

TEST(ArmStem, ShapesOutsideTheRingAreDeclined) {
  // Each entry breaks one condition and calls its member directly, because the tree would send
  // such a shape elsewhere.
  struct Bad {
    const char* what;
    simd::ConvKernel kernel;
    int cIn, cOut, pl, pr, stride, dilation;
  } bad[] = {
      {"pad left 2", arm::convStemF32x8, 3, 8, 2, 1, 2, 1},   {"pad right 2", arm::convStemF32x8, 3, 8, 1, 2, 2, 1},
      {"stride 1", arm::convStemF32x8, 3, 8, 1, 1, 1, 1},     {"dilated", arm::convStemF32x8, 3, 8, 1, 1, 2, 2},
      {"four channels", arm::convStemF32x8, 4, 8, 1, 1, 2, 1}, {"x16 with 24", arm::convStemF32x16, 3, 24, 1, 1, 2, 1},
      {"x12 with 8", arm::convStemF32x12, 3, 8, 1, 1, 2, 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Maps m;
    NodeBuilder nb("Conv", {"x", "y"}, {"w", "b"});
    nb.param(0, 3).param(1, 3).param(2, b.pl).param(3, b.pr).param(4, 1).param(5, 1);
    nb.param(6, b.stride).param(7, b.stride).param(8, b.dilation).param(9, b.dilation);
    Tensor& w = m.constants["w"];
    w.setDims(b.cOut, 3, 3, b.cIn);
    w.format = 1;
    w.allocateBuffer(kDataFp32, static_cast<uint64_t>(b.cOut) * 9 * b.cIn);
    fillF32(&m.constants["b"], 1, 1, b.cOut, std::vector<float>(b.cOut, 1.0f));
    auto* conv = m.keep<core::Conv>(createArmConv(nb.node(), &m.tensors, &m.constants));
    fillF32(&m.t("x"), 16, 16, b.cIn, std::vector<float>(256 * b.cIn, 1.0f));
    ASSERT_TRUE(conv->reshape());
    // Read after reshape because the size varies: stride 1 gives 16 x 16 x 8 = 2048 values,
    // dilation 2 gives 7 x 7 x 8 = 392.
    const size_t n = static_cast<size_t>(m.t("y").elementCount());
    presetBuffer(&m.t("y"), kDataFp32, n, 8);
    EXPECT_EQ(b.kernel(conv), 0);
    EXPECT_TRUE(sentinelsIntact(m.t("y"), kDataFp32, 0, n + 8));
  }
}

}  // namespace
}  // namespace face_roi::testing
