// The ARM-level fp32 convolution kernels at every convolution shape of the detector network, each
// beside the vector-level kernel that the same layer would run without the ARM level, both called
// directly as the layer's forward would call them.
//
// The work unit is one multiply-accumulate (H_out * W_out * C_out * C_in * k * k per run), so
// scripts/insn-figure prints guest instructions per MAC. Google Benchmark by default;
// --reps/--case/--list for the fixed-repetition runs (bench/support/fixed_reps.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/conv/conv_bench_node.h"
#include "bench/support/fixed_reps.h"
#include "layers/conv/conv.h"
#include "layers/conv/conv_arm_select.h"
#include "layers/conv/conv_kernel_table.h"
#include "layers/conv/conv_select.h"
#include "runtime/layer.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

struct Shape {
  const char* name;  // kernel, input extent, channels; the network's layer count in the comment
  int hIn, wIn, cIn, cOut, k, stride, pad;
};

// Every distinct convolution of the network (66 layers), then two of one pixel.
const Shape kShapes[] = {
    {"k3s2_128x128_3to8", 128, 128, 3, 8, 3, 2, 1},  // 1, the stem
    {"pw_64x64_8to4", 64, 64, 8, 4, 1, 1, 0},        // 1
    {"k3s2_64x64_4to8", 64, 64, 4, 8, 3, 2, 1},      // 1
    {"pw_32x32_16to8", 32, 32, 16, 8, 1, 1, 0},      // 1
    {"pw_32x32_8to8", 32, 32, 8, 8, 1, 1, 0},        // 1
    {"pw_16x16_8to8", 16, 16, 8, 8, 1, 1, 0},        // 8
    {"pw_16x16_16to12", 16, 16, 16, 12, 1, 1, 0},    // 1
    {"pw_16x16_40to12", 16, 16, 40, 12, 1, 1, 0},    // 2
    {"pw_16x16_12to12", 16, 16, 12, 12, 1, 1, 0},    // 1
    {"k3s1_16x16_12to12", 16, 16, 12, 12, 3, 1, 1},  // 1
    {"pw_16x16_24to24", 16, 16, 24, 24, 1, 1, 0},    // 1
    {"k3s2_16x16_24to24", 16, 16, 24, 24, 3, 2, 1},  // 1
    {"pw_16x16_24to48", 16, 16, 24, 48, 1, 1, 0},    // 1
    {"pw_8x8_16to12", 8, 8, 16, 12, 1, 1, 0},        // 1
    {"pw_8x8_12to12", 8, 8, 12, 12, 1, 1, 0},        // 17
    {"pw_8x8_24to12", 8, 8, 24, 12, 1, 1, 0},        // 1
    {"pw_8x8_48to12", 8, 8, 48, 12, 1, 1, 0},        // 4
    {"k3s1_8x8_12to12", 8, 8, 12, 12, 3, 1, 1},      // 2
    {"pw_8x8_24to24", 8, 8, 24, 24, 1, 1, 0},        // 3
    {"k3s2_8x8_24to24", 8, 8, 24, 24, 3, 2, 1},      // 1
    {"pw_8x8_24to48", 8, 8, 24, 48, 1, 1, 0},        // 1
    {"pw_4x4_24to12", 4, 4, 24, 12, 1, 1, 0},        // 1
    {"pw_4x4_12to12", 4, 4, 12, 12, 1, 1, 0},        // 8
    {"pw_4x4_24to24", 4, 4, 24, 24, 1, 1, 0},        // 2
    {"pw_4x4_48to12", 4, 4, 48, 12, 1, 1, 0},        // 2
    {"k3s1_4x4_12to12", 4, 4, 12, 12, 3, 1, 1},      // 1
    {"pw_4x4_24to48", 4, 4, 24, 48, 1, 1, 0},        // 1
    // not in the network: one pixel, the fixed cost of a call
    {"pw_1x1_16to16", 1, 1, 16, 16, 1, 1, 0},
    {"k3s1_1x1_16to16", 1, 1, 16, 16, 3, 1, 1},
};

// One fp32 convolution layer with random-looking data, its weights converted and its
// output allocated by a first call of the chosen kernel.
struct Bench {
  TensorMap tensors;
  TensorMap constants;
  NodeDef node{};
  NodeDef actNode{};
  std::unique_ptr<Layer> layer;
  simd::ConvKernel kernel = nullptr;
  std::string kernelName;

  Bench(const Shape& s, bool armLevel) {
    bench::setUpConvNode(&node, "bench", s.k, s.k, s.stride, s.stride, s.pad, 1);
    fill(&constants["w"], {s.cOut, s.k, s.k, s.cIn}, 1);
    constants["w"].format = kFormatChannelMajor;
    fill(&constants["b"], {1, 1, 1, s.cOut}, 2);
    fill(&tensors["x"], {1, s.hIn, s.wIn, s.cIn}, 3);
    layer.reset(createArmConv(&node, &tensors, &constants));
    layer->reshape();
    auto* conv = static_cast<core::Conv*>(layer.get());
    const simd::ConvShape shape = simd::convShapeOf(*conv);
    if (armLevel) {
      const arm::ArmConvKernelId id = arm::selectArmConvF32(shape);
      kernel = arm::armConvKernelFunction(id);
      kernelName = arm::armConvKernelName(id);
    } else {
      const simd::ConvKernelId id = simd::selectConvKernel(shape, simd::ConvPrecision::F32);
      kernel = simd::convKernelFunction(id);
      kernelName = simd::convKernelName(id);
    }
    if (kernel != nullptr) run();
  }
  void run() { kernel(static_cast<core::Conv*>(layer.get())); }

  static void fill(Tensor* t, std::vector<int32_t> dims, int seed) {
    t->setDims(dims.data());
    const size_t n = static_cast<size_t>(t->elementCount());
    auto* p = static_cast<float*>(t->ensureBuffer(kDataFp32));
    for (size_t i = 0; i < n; ++i) p[i] = (static_cast<float>((i * 7 + seed * 13) % 61) / 32.0f - 0.9f) * 0.25f;
  }
};

std::vector<bench::FixedCase> cases() {
  static std::deque<std::unique_ptr<Bench>> keep;
  std::vector<bench::FixedCase> list;
  for (const Shape& s : kShapes) {
    for (bool armLevel : {true, false}) {
      keep.push_back(std::make_unique<Bench>(s, armLevel));
      Bench* b = keep.back().get();
      if (b->kernel == nullptr) continue;
      const Tensor& out = b->tensors["y"];
      const size_t macs = static_cast<size_t>(out.dims[1]) * out.dims[2] * out.dims[3] * s.cIn * s.k * s.k;
      const std::string level = armLevel ? "_arm/" : "_vec/";
      list.push_back({std::string(s.name) + level + b->kernelName.substr(b->kernelName.find("::") + 2), macs,
                      [b] { b->run(); }});
    }
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) { return bench::benchmarkMain(argc, argv, cases()); }
