// The general, dilated, one-output-channel and scalar convolution kernels at the shapes the detector
// network gives them (its 3x3 stride-2 convolutions over 4 and 24 channels) and a few larger ones, each
// run through the vector level's forward (simd::Conv::forward, what the layer runs when the ARM tree
// declines; here it is called directly so that the figures are these kernels' even where an ARM
// kernel takes the shape): fp32, fp16 with 8-lane half vectors and fp16 on 4-lane half vectors (the
// last two processor permitting; the 4-lane tree is reached by running its dispatcher directly).
//
// The work unit is one multiply-accumulate of the convolution (H_out * W_out * C_out * C_in * kh * kw),
// so scripts/insn-figure prints guest instructions per MAC. Google Benchmark by default;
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
  int hIn, wIn, cIn, cOut;
  int kh, kw, sh, sw, pad, dilation;
};

// A convolution layer with data of the run precision; a first call converts the weights and
// allocates the output.
struct LayerBench {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  NodeDef node{};
  std::unique_ptr<Layer> layer;
  simd::ConvPrecision precision;
  std::string kernelName;

  LayerBench(const Shape& s, simd::ConvPrecision p) : precision(p) {
    env.fp16 = p != simd::ConvPrecision::F32;
    bench::setUpConvNode(&node, s.name, s.kw, s.kh, s.sw, s.sh, s.pad, s.dilation);
    fill(&constants["w"], {s.cOut, s.kh, s.kw, s.cIn}, env.fp16, 1);
    constants["w"].format = kFormatChannelMajor;
    fill(&constants["b"], {1, 1, 1, s.cOut}, env.fp16, 2);
    fill(&tensors["x"], {1, s.hIn, s.wIn, s.cIn}, env.fp16, 3);
    layer.reset(createArmConv(&node, &tensors, &constants));
    layer->reshape();
    kernelName = simd::convKernelName(simd::selectConvKernel(simd::convShapeOf(*conv()), precision));
    run();
  }
  simd::Conv* conv() { return static_cast<simd::Conv*>(layer.get()); }
  void run() {
    // The 4-lane tree is what forward takes on a processor without half arithmetic; here the
    // processor has it, so its dispatcher is called directly.
    if (precision == simd::ConvPrecision::F16Lane4) {
      simd::dispatchConvF16Lane4(conv());
    } else {
      conv()->simd::Conv::forward(&env);
    }
  }

  static void fill(Tensor* t, std::vector<int32_t> dims, bool fp16, int seed) {
    t->setDims(dims.data());
    const size_t n = static_cast<size_t>(t->elementCount());
    void* p = t->ensureBuffer(fp16 ? kDataFp16 : kDataFp32);
    for (size_t i = 0; i < n; ++i) {
      const float v = (static_cast<float>((i * 5 + seed * 11) % 53) / 26.0f - 1.0f) * 0.25f;
      if (fp16) {
        static_cast<uint16_t*>(p)[i] = fp32ToFp16RoundNearest(v);
      } else {
        static_cast<float*>(p)[i] = v;
      }
    }
  }
};

const Shape kShapes[] = {
    // The network's (Conv_6, Conv_259, Conv_279).
    {"k3s2_64x64_4to8", 64, 64, 4, 8, 3, 3, 2, 2, 1, 1},
    {"k3s2_16x16_24to24", 16, 16, 24, 24, 3, 3, 2, 2, 1, 1},
    {"k3s2_8x8_24to24", 8, 8, 24, 24, 3, 3, 2, 2, 1, 1},
    // Larger general ones.
    {"k3s2_32x32_32to64", 32, 32, 32, 64, 3, 3, 2, 2, 1, 1},
    {"k5s1_32x32_16to32", 32, 32, 16, 32, 5, 5, 1, 1, 2, 1},
    {"k5s1_24x24_24to24", 24, 24, 24, 24, 5, 5, 1, 1, 2, 1},
    {"k7s2_64x64_3to16", 64, 64, 3, 16, 7, 7, 2, 2, 3, 1},
    // Dilated, one output channel, scalar.
    {"k3d2_32x32_16to32", 32, 32, 16, 32, 3, 3, 1, 1, 2, 2},
    {"out1_k3_32x32_16", 32, 32, 16, 1, 3, 3, 1, 1, 1, 1},
    {"out1_k1x3_64x64_1", 64, 64, 1, 1, 1, 3, 1, 1, 1, 1},
    {"scalar_k3d2_16x16_8to6", 16, 16, 8, 6, 3, 3, 1, 1, 2, 2},
    // Every convolution shape of the embedded network, named by its first node (whichever family
    // the vector level picks), for the network's total.
    {"net_Conv_0", 128, 128, 3, 8, 3, 3, 2, 2, 1, 1},   {"net_Conv_3", 64, 64, 8, 4, 1, 1, 1, 1, 0, 1},
    {"net_Conv_6", 64, 64, 4, 8, 3, 3, 2, 2, 1, 1},     {"net_Conv_11", 32, 32, 16, 8, 1, 1, 1, 1, 0, 1},
    {"net_Conv_18", 32, 32, 8, 8, 1, 1, 1, 1, 0, 1},    {"net_Conv_15", 16, 16, 8, 8, 1, 1, 1, 1, 0, 1},
    {"net_Conv_69", 16, 16, 16, 12, 1, 1, 1, 1, 0, 1},  {"net_Conv_243", 16, 16, 40, 12, 1, 1, 1, 1, 0, 1},
    {"net_Conv_246", 16, 16, 12, 12, 1, 1, 1, 1, 0, 1}, {"net_Conv_249", 16, 16, 12, 12, 3, 3, 1, 1, 1, 1},
    {"net_Conv_256", 16, 16, 24, 24, 1, 1, 1, 1, 0, 1}, {"net_Conv_259", 16, 16, 24, 24, 3, 3, 2, 2, 1, 1},
    {"net_Conv_299", 16, 16, 24, 48, 1, 1, 1, 1, 0, 1}, {"net_Conv_66", 8, 8, 16, 12, 1, 1, 1, 1, 0, 1},
    {"net_Conv_73", 8, 8, 12, 12, 1, 1, 1, 1, 0, 1},    {"net_Conv_168", 8, 8, 24, 12, 1, 1, 1, 1, 0, 1},
    {"net_Conv_221", 8, 8, 48, 12, 1, 1, 1, 1, 0, 1},   {"net_Conv_227", 8, 8, 12, 12, 3, 3, 1, 1, 1, 1},
    {"net_Conv_234", 8, 8, 24, 24, 1, 1, 1, 1, 0, 1},   {"net_Conv_279", 8, 8, 24, 24, 3, 3, 2, 2, 1, 1},
    {"net_Conv_426", 8, 8, 24, 48, 1, 1, 1, 1, 0, 1},   {"net_Conv_165", 4, 4, 24, 12, 1, 1, 1, 1, 0, 1},
    {"net_Conv_172", 4, 4, 12, 12, 1, 1, 1, 1, 0, 1},   {"net_Conv_215", 4, 4, 24, 24, 1, 1, 1, 1, 0, 1},
    {"net_Conv_283", 4, 4, 48, 12, 1, 1, 1, 1, 0, 1},   {"net_Conv_289", 4, 4, 12, 12, 3, 3, 1, 1, 1, 1},
    {"net_Conv_547", 4, 4, 24, 48, 1, 1, 1, 1, 0, 1},
};

std::vector<bench::FixedCase> cases() {
  static std::deque<std::unique_ptr<LayerBench>> keep;
  std::vector<bench::FixedCase> list;
  const bool half = cadeno::platform::processorHasFp16Arithmetic();
  for (const Shape& s : kShapes) {
    for (auto precision : {simd::ConvPrecision::F32, simd::ConvPrecision::F16, simd::ConvPrecision::F16Lane4}) {
      if (precision != simd::ConvPrecision::F32 && !half) continue;
      keep.push_back(std::make_unique<LayerBench>(s, precision));
      LayerBench* b = keep.back().get();
      const char* suffix = precision == simd::ConvPrecision::F32   ? "_f32"
                           : precision == simd::ConvPrecision::F16 ? "_f16"
                                                                   : "_f16lane4";
      const Tensor& out = b->tensors["y"];
      const size_t macs = static_cast<size_t>(out.dims[1]) * out.dims[2] * out.dims[3] * s.cIn * s.kh * s.kw;
      list.push_back({std::string(s.name) + suffix + "/" + b->kernelName.substr(6), macs, [b] { b->run(); }});
    }
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) { return bench::benchmarkMain(argc, argv, cases()); }
