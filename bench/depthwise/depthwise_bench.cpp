// Depthwise layers at the shapes the detector network runs them: the layer's forward as the network
// calls it (the kernel its rules pick), in fp32 and, processor permitting, fp16; and the vector-level
// 3x3 stride-1 members on 16 channels, reached with the generic path forced.
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per output element
// (bench/support/fixed_reps.h, scripts/insn-figure).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fixed_reps.h"
#include "layers/depthwise/depthwise_conv.h"
#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/cpu_info.h"
#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

// One depthwise 3x3 layer with pads 1, its tensors ready.
struct Bench {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  NodeDef node{};
  std::unique_ptr<Layer> layer;
  DepthwiseKernel kernel = DepthwiseKernel::Refused;

  Bench(int side, int channels, int stride, bool fp16, bool generic) {
    env.fp16 = fp16;
    env.genericDepthwise = generic;
    node.name = "bench";
    node.type = "DepthwiseConv";
    node.io[0] = "x";
    node.io[1] = "y";
    node.weights[0] = "w";
    node.weights[1] = "b";
    const int32_t params[11] = {3, 3, 1, 1, 1, 1, stride, stride, 1, 1, channels};
    for (int i = 0; i < 11; ++i) node.params[i] = params[i];
    fill(constants["w"], channels, 3, 3, 1, 1);
    constants["w"].format = 1;
    fill(constants["b"], 1, 1, 1, channels, 2);
    fill(tensors["x"], 1, side, side, channels, 3);
    layer.reset(createArmDepthwiseConv(&node, &tensors, &constants));
    layer->reshape();
    layer->forward(&env);  // weights converted, output allocated before the measured runs
    DepthwiseChoice c;
    c.cIn = c.cOut = c.group = channels;
    c.wOut = tensors["y"].dims[2];
    c.strideW = c.strideH = stride;
    c.fp16 = fp16;
    c.fp16Arithmetic = cpuInfo().fp16Arithmetic;
    c.genericDepthwise = generic;
    kernel = selectDepthwiseKernel(c);
  }
  void fill(Tensor& t, int n, int h, int w, int c, int seed) {
    t.setDims(n, h, w, c);
    const size_t count = static_cast<size_t>(n) * h * w * c;
    for (size_t i = 0; i < count; ++i) {
      const float v = static_cast<float>((i * 7 + seed) % 97) * 0.03125f - 1.5f;
      if (env.fp16) {
        static_cast<uint16_t*>(t.ensureBuffer(kDataFp16))[i] = fp32ToFp16RoundNearest(v);
      } else {
        static_cast<float*>(t.ensureBuffer(kDataFp32))[i] = v;
      }
    }
  }
  size_t outputs() const { return static_cast<size_t>(tensors.at("y").size); }
  void run() { layer->forward(&env); }
};

struct Case {
  std::string name;
  std::shared_ptr<Bench> bench;
};

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> list;
    // Input side, channels, stride of the network's 19 depthwise layers (8 distinct shapes; how many
    // layers have each in the name's last field).
    struct Shape {
      int side, channels, stride, layers;
    };
    const Shape shapes[] = {{32, 8, 2, 2},  {16, 8, 1, 3},  {16, 16, 2, 1}, {16, 12, 2, 1},
                            {8, 12, 1, 7},  {8, 24, 2, 1},  {8, 12, 2, 1},  {4, 12, 1, 3}};
    for (bool fp16 : {false, true}) {
      if (fp16 && !cadeno::platform::processorHasFp16Arithmetic()) continue;
      const std::string suffix = fp16 ? "_f16" : "_f32";
      for (const Shape& s : shapes) {
        auto b = std::make_shared<Bench>(s.side, s.channels, s.stride, fp16, false);
        list.push_back({"dw3x3s" + std::to_string(s.stride) + "_" + std::to_string(s.side) + "x" +
                            std::to_string(s.side) + "x" + std::to_string(s.channels) + "_n" +
                            std::to_string(s.layers) + suffix,
                        b});
      }
      // 16 channels on the ARM members: 8-pixel tiles (16 wide), 4-pixel tiles (6 wide).
      list.push_back({"dw3x3s1_16x16x16" + suffix, std::make_shared<Bench>(16, 16, 1, fp16, false)});
      list.push_back({"dw3x3s1_6x6x16" + suffix, std::make_shared<Bench>(6, 16, 1, fp16, false)});
      list.push_back({"dw3x3s2_12x12x16" + suffix, std::make_shared<Bench>(12, 16, 2, fp16, false)});
      // One output pixel: the fixed cost of a call (shape check, selection, accessors, scratch).
      list.push_back({"dw3x3s1_1x1x16" + suffix, std::make_shared<Bench>(1, 16, 1, fp16, false)});
      // 64 x 64: interior tiles dominate, the borders are 2 of 64 columns.
      list.push_back({"dw3x3s1_64x64x16" + suffix, std::make_shared<Bench>(64, 16, 1, fp16, false)});
      list.push_back({"dw3x3s1_64x64x16_generic" + suffix, std::make_shared<Bench>(64, 16, 1, fp16, true)});
      // The vector-level 3x3 stride-1 member on 16 channels (the layer would take the ARM kernel).
      list.push_back({"dw3x3s1_8x8x16_generic" + suffix, std::make_shared<Bench>(8, 16, 1, fp16, true)});
      list.push_back({"dw3x3s1_16x16x16_generic" + suffix, std::make_shared<Bench>(16, 16, 1, fp16, true)});
    }
    return list;
  }();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // --kernels: which kernel each case runs.
  if (argc > 1 && std::string(argv[1]) == "--kernels") {
    for (const Case& c : cases()) std::printf("%s %s\n", c.name.c_str(), depthwiseKernelName(c.bench->kernel));
    return 0;
  }
  std::vector<bench::FixedCase> fixed;
  for (const Case& c : cases()) fixed.push_back({c.name, c.bench->outputs(), [&c] { c.bench->run(); }});
  return bench::benchmarkMain(argc, argv, fixed);
}
