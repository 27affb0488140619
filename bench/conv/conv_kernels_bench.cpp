// The pointwise, 3x3 stride-1 pad-1 and first-layer convolution kernels at the shapes the detector
// network runs them, and a few wider ones: for each shape, the kernel the vector-level tree picks in
// fp32, in fp16 with 8-lane half vectors and in fp16 on 4-lane half vectors (the last two processor
// permitting), called directly as the layer's forward would call it.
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
#include "layers/conv/conv_kernel_table.h"
#include "layers/conv/conv_select.h"
#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

struct Shape {
  const char* what;  // where the network has it
  int hIn, wIn, cIn, cOut, k, stride, pad;
};

// One convolution layer with random-looking data of the run precision, its weights converted and its
// output allocated by a first call.
struct Bench {
  TensorMap tensors;
  TensorMap constants;
  NodeDef node{};
  std::unique_ptr<Layer> layer;
  simd::ConvKernel kernel = nullptr;
  std::string kernelName;

  Bench(const Shape& s, simd::ConvPrecision precision) {
    const bool fp16 = precision != simd::ConvPrecision::F32;
    bench::setUpConvNode(&node, "bench", s.k, s.k, s.stride, s.stride, s.pad, 1);
    fill(&constants["w"], {s.cOut, s.k, s.k, s.cIn}, fp16, 1);
    constants["w"].format = kFormatChannelMajor;
    fill(&constants["b"], {1, 1, 1, s.cOut}, fp16, 2);
    fill(&tensors["x"], {1, s.hIn, s.wIn, s.cIn}, fp16, 3);
    layer.reset(createArmConv(&node, &tensors, &constants));
    layer->reshape();
    auto* conv = static_cast<core::Conv*>(layer.get());
    const simd::ConvKernelId id = simd::selectConvKernel(simd::convShapeOf(*conv), precision);
    kernel = simd::convKernelFunction(id);
    kernelName = simd::convKernelName(id);
    run();
  }
  void run() { kernel(static_cast<core::Conv*>(layer.get())); }

  static void fill(Tensor* t, std::vector<int32_t> dims, bool fp16, int seed) {
    t->setDims(dims.data());
    const size_t n = static_cast<size_t>(t->elementCount());
    void* p = t->ensureBuffer(fp16 ? kDataFp16 : kDataFp32);
    for (size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>((i * 7 + seed * 13) % 61) / 32.0f - 0.9f;
      if (fp16) {
        static_cast<uint16_t*>(p)[i] = fp32ToFp16RoundNearest(v * 0.25f);
      } else {
        static_cast<float*>(p)[i] = v * 0.25f;
      }
    }
  }
};

// The network's shapes first (how many layers have each), then wider ones.
const Shape kShapes[] = {
    {"pw_64x64_8to4 (stem branch)", 64, 64, 8, 4, 1, 1, 0},
    {"pw_32x32_16to8 (stem mix)", 32, 32, 16, 8, 1, 1, 0},
    {"pw_16x16_8to8 (8 layers)", 16, 16, 8, 8, 1, 1, 0},
    {"pw_16x16_24to48 (head)", 16, 16, 24, 48, 1, 1, 0},
    {"pw_16x16_40to12 (2 layers)", 16, 16, 40, 12, 1, 1, 0},
    {"pw_8x8_12to12 (17 layers)", 8, 8, 12, 12, 1, 1, 0},
    {"pw_8x8_48to12 (4 layers)", 8, 8, 48, 12, 1, 1, 0},
    {"pw_8x8_24to24 (3 layers)", 8, 8, 24, 24, 1, 1, 0},
    {"pw_4x4_12to12 (8 layers)", 4, 4, 12, 12, 1, 1, 0},
    {"pw_32x32_64to64", 32, 32, 64, 64, 1, 1, 0},
    {"pw_16x16_96to96", 16, 16, 96, 96, 1, 1, 0},
    {"pw_16x16_128to128", 16, 16, 128, 128, 1, 1, 0},
    {"k3_16x16_12to12 (bottleneck)", 16, 16, 12, 12, 3, 1, 1},
    {"k3_8x8_12to12 (2 layers)", 8, 8, 12, 12, 3, 1, 1},
    {"k3_4x4_12to12 (bottleneck)", 4, 4, 12, 12, 3, 1, 1},
    {"k3_32x32_16to16", 32, 32, 16, 16, 3, 1, 1},
    {"k3_32x32_32to32", 32, 32, 32, 32, 3, 1, 1},
    {"k3_16x16_64to64", 16, 16, 64, 64, 3, 1, 1},
    {"pw_1x1_16to16 (one pixel: the fixed cost of a call)", 1, 1, 16, 16, 1, 1, 0},
    {"k3_1x1_16to16 (one pixel)", 1, 1, 16, 16, 3, 1, 1},
    {"first_128x128_3to8 (stem)", 128, 128, 3, 8, 3, 2, 1},
    {"first_128x128_3to16", 128, 128, 3, 16, 3, 2, 1},
    {"first_128x128_3to24", 128, 128, 3, 24, 3, 2, 1},
};

std::vector<bench::FixedCase> cases() {
  static std::deque<std::unique_ptr<Bench>> keep;
  std::vector<bench::FixedCase> list;
  const bool half = cadeno::platform::processorHasFp16Arithmetic();
  for (const Shape& s : kShapes) {
    for (auto precision : {simd::ConvPrecision::F32, simd::ConvPrecision::F16, simd::ConvPrecision::F16Lane4}) {
      if (precision != simd::ConvPrecision::F32 && !half) continue;
      keep.push_back(std::make_unique<Bench>(s, precision));
      Bench* b = keep.back().get();
      const char* suffix = precision == simd::ConvPrecision::F32   ? "_f32"
                           : precision == simd::ConvPrecision::F16 ? "_f16"
                                                                   : "_f16lane4";
      std::string name = s.what;
      name = name.substr(0, name.find(' ')) + suffix;
      const Tensor& out = b->tensors["y"];
      const size_t macs = static_cast<size_t>(out.dims[1]) * out.dims[2] * out.dims[3] * s.cIn * s.k * s.k;
      list.push_back({name + "/" + b->kernelName.substr(6), macs, [b] { b->run(); }});
    }
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) { return bench::benchmarkMain(argc, argv, cases()); }
