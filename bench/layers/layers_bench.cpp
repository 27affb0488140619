// Activation, element-wise and data-movement layers at the shapes the detector network runs them:
// the layer's forward as the network calls it, in fp32 and (processor permitting) fp16.
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per element
// (bench/support/fixed_reps.h, scripts/insn-figure).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layers/layer_factories.h"
#include "platform/sysctl.h"
#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "bench/support/fixed_reps.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

// One layer with its tensors, ready to run.
struct Bench {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  std::deque<std::string> strings;
  NodeDef node{};
  std::unique_ptr<Layer> layer;

  Bench(const char* type, std::vector<std::string> io, bool fp16) {
    env.fp16 = fp16;
    node.name = "bench";
    node.type = type;
    for (size_t i = 0; i < io.size(); ++i) {
      strings.push_back(io[i]);
      node.io[i] = strings.back().c_str();
    }
  }
  // Shapes an input {1, h, w, c} and gives it data of the run precision.
  void input(const std::string& name, int h, int w, int c) {
    Tensor& t = tensors[name];
    t.setDims(1, h, w, c);
    const size_t n = static_cast<size_t>(h) * w * c;
    if (env.fp16) {
      auto* p = static_cast<uint16_t*>(t.ensureBuffer(kDataFp16));
      for (size_t i = 0; i < n; ++i) p[i] = fp32ToFp16RoundNearest(static_cast<float>(i % 97) * 0.0625f - 3.0f);
    } else {
      auto* p = static_cast<float*>(t.ensureBuffer(kDataFp32));
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<float>(i % 97) * 0.0625f - 3.0f;
    }
  }
  using LayerFactory = Layer* (*)(const NodeDef*, TensorMap*, TensorMap*);
  void make(LayerFactory factory) {
    layer.reset(factory(&node, &tensors, &constants));
    layer->reshape();
    layer->forward(&env);  // outputs get their buffers before the measured runs
  }
  void run() { layer->forward(&env); }
};

struct Case {
  std::string name;
  size_t elements;  // output elements per run
  std::shared_ptr<Bench> bench;
};

bool halfAvailable() { return cadeno::platform::processorHasFp16Arithmetic(); }

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> list;
    for (bool fp16 : {false, true}) {
      if (fp16 && !halfAvailable()) continue;
      const std::string suffix = fp16 ? "_f16" : "_f32";
      // Swish (out of place, so every run sees the same data): the stem's 64 x 64 x 8 and the most frequent
      // 8 x 8 x 12 (25 of the 63). Per inference the 63 swish layers cover 140416 elements.
      for (auto s : {std::array<int, 3>{64, 64, 8}, std::array<int, 3>{8, 8, 12}}) {
        auto b = std::make_shared<Bench>("Swish", std::vector<std::string>{"x", "y"}, fp16);
        b->node.params[0] = 7;
        b->input("x", s[0], s[1], s[2]);
        b->make(createSimdActivation);
        list.push_back({"swish_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]) + suffix,
                        static_cast<size_t>(s[0]) * s[1] * s[2], b});
      }
      // Sigmoid of the detection heads (6 layers, 6048 elements per inference): 16 x 16 x 15 and 4 x 4 x 3.
      for (auto s : {std::array<int, 3>{16, 16, 15}, std::array<int, 3>{4, 4, 3}}) {
        auto b = std::make_shared<Bench>("Sigmoid", std::vector<std::string>{"x", "y"}, fp16);
        b->node.params[0] = 5;
        b->input("x", s[0], s[1], s[2]);
        b->make(createArmActivation);
        list.push_back({"sigmoid_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]) + suffix,
                        static_cast<size_t>(s[0]) * s[1] * s[2], b});
      }
      // Element-wise: the same-shape anchor Add on 16 x 16 x 6, and the broadcast of a scalar constant
      // (Mul_311) on it; a same-shape Mul on 32 x 32 x 8.
      {
        auto b = std::make_shared<Bench>("Add", std::vector<std::string>{"a", "b", "o"}, fp16);
        b->input("a", 16, 16, 6);
        b->input("b", 16, 16, 6);
        b->make(createSimdBinaryOp);
        list.push_back({"add_same_16x16x6" + suffix, 1536, b});
      }
      {
        auto b = std::make_shared<Bench>("Mul", std::vector<std::string>{"a", "b", "o"}, fp16);
        b->input("a", 32, 32, 8);
        b->input("b", 32, 32, 8);
        b->make(createSimdBinaryOp);
        list.push_back({"mul_same_32x32x8" + suffix, 8192, b});
      }
      {
        auto b = std::make_shared<Bench>("Mul", std::vector<std::string>{"a", "s", "o"}, fp16);
        b->input("a", 16, 16, 6);
        b->input("s", 1, 1, 1);
        b->make(createSimdBinaryOp);
        list.push_back({"mul_broadcast_16x16x6_by_1" + suffix, 1536, b});
      }
      // Concat: the stem's 32 x 32 x (8 + 8) and the most frequent 8 x 8 x (12 + 12).
      for (auto s : {std::array<int, 3>{32, 32, 8}, std::array<int, 3>{8, 8, 12}}) {
        auto b = std::make_shared<Bench>("Concat", std::vector<std::string>{"p", "q", "o"}, fp16);
        b->input("p", s[0], s[1], s[2]);
        b->input("q", s[0], s[1], s[2]);
        b->make(createArmConcat);
        list.push_back({"concat_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]) +
                            "x2" + suffix,
                        static_cast<size_t>(s[0]) * s[1] * s[2] * 2, b});
      }
      // ShuffleSplit2 with group 2 and two outputs: 16 x 16 x (8 + 8) and 8 x 8 x (12 + 12).
      for (auto s : {std::array<int, 3>{16, 16, 8}, std::array<int, 3>{8, 8, 12}}) {
        auto b = std::make_shared<Bench>("ShuffleSplit2", std::vector<std::string>{"p", "q", "y0", "y1"}, fp16);
        b->node.params[0] = 2;
        b->input("p", s[0], s[1], s[2]);
        b->input("q", s[0], s[1], s[2]);
        b->make(createSimdShuffleSplit2);
        list.push_back({"shufflesplit2_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                            std::to_string(s[2]) + "x2" + suffix,
                        static_cast<size_t>(s[0]) * s[1] * s[2] * 2, b});
      }
      // The two nearest resizes by 2 on 24 channels.
      for (int side : {4, 8}) {
        auto b = std::make_shared<Bench>("Resize", std::vector<std::string>{"x", "y"}, fp16);
        setNodeParamFloat(&b->node, 16, 2.0f);
        setNodeParamFloat(&b->node, 17, 2.0f);
        b->input("x", side, side, 24);
        b->make(createSimdResize);
        list.push_back({"resize_nearest_" + std::to_string(side) + "x" + std::to_string(side) + "x24" + suffix,
                        static_cast<size_t>(side) * side * 4 * 24, b});
      }
    }
    return list;
  }();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::FixedCase> fixed;
  for (const Case& c : cases()) fixed.push_back({c.name, c.elements, [&c] { c.bench->run(); }});
  return bench::benchmarkMain(argc, argv, fixed);
}
