// The half-precision ARM kernels (pointwise, stem, 3x3) at every convolution shape of the detector network
// that they take, each beside the vector-level kernel the layer would run for it without them
// (simd::Conv::forward called directly). Needs a processor with half-precision arithmetic (qemu
// -cpu max); elsewhere the program lists no case.
//
// The work unit is one multiply-accumulate (H_out * W_out * C_out * C_in * kh * kw), so
// scripts/insn-figure prints guest instructions per MAC; the bound of the arithmetic is one
// instruction per 8 half MACs (0.125). Google Benchmark by default; --reps/--case/--list for the
// fixed-repetition runs (bench/support/fixed_reps.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/conv/conv_bench_node.h"
#include "bench/support/fixed_reps.h"
#include "layers/conv/conv.h"
#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_select.h"
#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

struct Shape {
  const char* name;
  int hIn, wIn, cIn, cOut, k, stride, pad;
};

// The network's shapes on these kernels (node count in the comment): the stem, the 3x3 stride-2 and
// stride-1 pad-1 layers, 58 pointwise.
const Shape kShapes[] = {
    {"stem_128x128_3to8", 128, 128, 3, 8, 3, 2, 1},  // Conv_0
    {"k3s2_64x64_4to8", 64, 64, 4, 8, 3, 2, 1},      // Conv_6
    {"k3s2_16x16_24to24", 16, 16, 24, 24, 3, 2, 1},  // 1
    {"k3s2_8x8_24to24", 8, 8, 24, 24, 3, 2, 1},      // 1
    {"k3s1p1_16x16_12to12", 16, 16, 12, 12, 3, 1, 1},  // 1
    {"k3s1p1_8x8_12to12", 8, 8, 12, 12, 3, 1, 1},    // 2
    {"k3s1p1_4x4_12to12", 4, 4, 12, 12, 3, 1, 1},    // 1
    {"pw_64x64_8to4", 64, 64, 8, 4, 1, 1, 0},        // 1
    {"pw_32x32_16to8", 32, 32, 16, 8, 1, 1, 0},      // 1
    {"pw_32x32_8to8", 32, 32, 8, 8, 1, 1, 0},        // 1
    {"pw_16x16_8to8", 16, 16, 8, 8, 1, 1, 0},        // 8
    {"pw_16x16_16to12", 16, 16, 16, 12, 1, 1, 0},    // 1
    {"pw_16x16_40to12", 16, 16, 40, 12, 1, 1, 0},    // 2
    {"pw_16x16_12to12", 16, 16, 12, 12, 1, 1, 0},    // 1
    {"pw_16x16_24to24", 16, 16, 24, 24, 1, 1, 0},    // 1
    {"pw_16x16_24to48", 16, 16, 24, 48, 1, 1, 0},    // 1
    {"pw_8x8_16to12", 8, 8, 16, 12, 1, 1, 0},        // 1
    {"pw_8x8_12to12", 8, 8, 12, 12, 1, 1, 0},        // 17
    {"pw_8x8_24to12", 8, 8, 24, 12, 1, 1, 0},        // 1
    {"pw_8x8_48to12", 8, 8, 48, 12, 1, 1, 0},        // 4
    {"pw_8x8_24to24", 8, 8, 24, 24, 1, 1, 0},        // 3
    {"pw_8x8_24to48", 8, 8, 24, 48, 1, 1, 0},        // 1
    {"pw_4x4_24to12", 4, 4, 24, 12, 1, 1, 0},        // 1
    {"pw_4x4_12to12", 4, 4, 12, 12, 1, 1, 0},        // 8
    {"pw_4x4_24to24", 4, 4, 24, 24, 1, 1, 0},        // 2
    {"pw_4x4_48to12", 4, 4, 48, 12, 1, 1, 0},        // 2
    {"pw_4x4_24to48", 4, 4, 24, 48, 1, 1, 0},        // 1
    // larger pointwise layers, where the per-call cost fades
    {"pw_32x32_64to64", 32, 32, 64, 64, 1, 1, 0},
    {"pw_32x32_32to8", 32, 32, 32, 8, 1, 1, 0},
};

// A half-precision convolution layer with data; a first call converts the weights and allocates the
// output.
struct LayerBench {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  NodeDef node{};
  std::unique_ptr<Layer> layer;
  simd::ConvKernel armKernel = nullptr;  // null: the vector level
  std::string kernelName;

  LayerBench(const Shape& s, bool armLevel) {
    env.fp16 = true;
    bench::setUpConvNode(&node, s.name, s.k, s.k, s.stride, s.stride, s.pad, 1);
    fill(&constants["w"], {s.cOut, s.k, s.k, s.cIn}, 1);
    constants["w"].format = kFormatChannelMajor;
    fill(&constants["b"], {1, 1, 1, s.cOut}, 2);
    fill(&tensors["x"], {1, s.hIn, s.wIn, s.cIn}, 3);
    layer.reset(createArmConv(&node, &tensors, &constants));
    layer->reshape();
    const simd::ConvShape shape = simd::convShapeOf(*conv());
    if (armLevel) {
      const arm::ArmConvKernelId id = arm::selectArmConvF16(shape);
      armKernel = arm::armConvKernelF16(id);
      kernelName = std::string(arm::armConvKernelName(id)).substr(5);
    } else {
      kernelName = std::string(simd::convKernelName(simd::selectConvKernel(shape, simd::ConvPrecision::F16))).substr(6);
    }
    run();
  }
  simd::Conv* conv() { return static_cast<simd::Conv*>(layer.get()); }
  void run() {
    if (armKernel != nullptr) {
      armKernel(conv());
    } else {
      conv()->simd::Conv::forward(&env);
    }
  }

  static void fill(Tensor* t, std::vector<int32_t> dims, int seed) {
    t->setDims(dims.data());
    const size_t n = static_cast<size_t>(t->elementCount());
    auto* p = static_cast<uint16_t*>(t->ensureBuffer(kDataFp16));
    for (size_t i = 0; i < n; ++i) {
      p[i] = fp32ToFp16RoundNearest((static_cast<float>((i * 5 + seed * 11) % 53) / 26.0f - 1.0f) * 0.25f);
    }
  }
};

std::vector<bench::FixedCase> cases() {
  static std::deque<std::unique_ptr<LayerBench>> keep;
  std::vector<bench::FixedCase> list;
  if (!cadeno::platform::processorHasFp16Arithmetic()) return list;
  for (const Shape& s : kShapes) {
    for (bool armLevel : {true, false}) {
      keep.push_back(std::make_unique<LayerBench>(s, armLevel));
      LayerBench* b = keep.back().get();
      if (armLevel && b->armKernel == nullptr) continue;
      const Tensor& out = b->tensors["y"];
      const size_t macs = static_cast<size_t>(out.dims[1]) * out.dims[2] * out.dims[3] * s.cIn * s.k * s.k;
      list.push_back({std::string(s.name) + (armLevel ? "_arm/" : "_simd/") + b->kernelName, macs, [b] { b->run(); }});
    }
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) { return bench::benchmarkMain(argc, argv, cases()); }
