// The pooling layer at the embedded network's one pooling shape (MaxPool_9: 2 x 2, stride 2, on
// 64 x 64 x 8) and at a few common ones: the layer's forward as the network calls it, in fp32 and
// (processor permitting) fp16, plus the 4-lane half-precision members called directly (the engine
// picks them only on processors without half-precision arithmetic, where it runs in fp32 instead).
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per output element
// (bench/support/fixed_reps.h, scripts/insn-figure).
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fixed_reps.h"
#include "layers/pooling/pooling.h"
#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

struct Window {
  int kw, kh, pl, pr, pt, pb, sw, sh;
};

// One pooling layer with its input, ready to run.
struct Bench {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  std::deque<std::string> strings;
  NodeDef node{};
  std::unique_ptr<core::Pooling> layer;

  Bench(const char* type, const Window& w, int h, int wd, int c, bool fp16) {
    env.fp16 = fp16;
    strings.push_back("bench");
    node.name = strings.back().c_str();
    strings.push_back(type);
    node.type = strings.back().c_str();
    node.io[0] = "x";
    node.io[1] = "y";
    const int p[10] = {w.kw, w.kh, w.pl, w.pr, w.pt, w.pb, w.sw, w.sh, 1, 1};
    for (int i = 0; i < 10; ++i) node.params[i] = p[i];
    Tensor& t = tensors["x"];
    t.setDims(1, h, wd, c);
    const size_t n = static_cast<size_t>(h) * wd * c;
    if (fp16) {
      auto* q = static_cast<uint16_t*>(t.ensureBuffer(kDataFp16));
      for (size_t i = 0; i < n; ++i) q[i] = fp32ToFp16RoundNearest(static_cast<float>(i % 97) * 0.0625f - 3.0f);
    } else {
      auto* q = static_cast<float*>(t.ensureBuffer(kDataFp32));
      for (size_t i = 0; i < n; ++i) q[i] = static_cast<float>(i % 97) * 0.0625f - 3.0f;
    }
    layer.reset(static_cast<core::Pooling*>(createArmPooling(&node, &tensors, &constants)));
    layer->reshape();
    layer->forward(&env);  // the output gets its buffer before the measured runs
  }
  size_t outputElements() const {
    const Tensor& y = tensors.at("y");
    return static_cast<size_t>(y.dims[1]) * y.dims[2] * y.dims[3];
  }
};

struct Case {
  std::string name;
  std::shared_ptr<Bench> bench;
  std::function<void(Bench&)> run;
};

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> list;
    const bool half = cadeno::platform::processorHasFp16Arithmetic();
    auto forward = [](Bench& b) { b.layer->forward(&b.env); };
    struct Shape {
      const char* name;
      const char* type;
      Window w;
      int h, wd, c;
    };
    const Shape shapes[] = {
        // The network's MaxPool_9.
        {"maxpool_2x2s2_64x64x8", "MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 64, 64, 8},
        // The classic stem pooling (3 x 3, stride 2, pad 1), on the 3 x 3 stride-2 tile.
        {"maxpool_3x3s2p1_56x56x32", "MaxPool", {3, 3, 1, 1, 1, 1, 2, 2}, 56, 56, 32},
        // The same window with stride_h 1: the general member.
        {"maxpool_3x3s2x1p1_28x28x16", "MaxPool", {3, 3, 1, 1, 1, 1, 2, 1}, 28, 28, 16},
        {"avgpool_3x3s1p1_16x16x16", "AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 16, 16, 16},
        {"avgpool_2x2s2_32x32x24", "AveragePool", {2, 2, 0, 0, 0, 0, 2, 2}, 32, 32, 24},
        {"globalavgpool_7x7x128", "GlobalAveragePool", {1, 1, 0, 0, 0, 0, 1, 1}, 7, 7, 128},
        // Six channels: no vector member; the scalar one.
        {"maxpool_2x2s2_32x32x6", "MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 32, 32, 6},
    };
    for (bool fp16 : {false, true}) {
      if (fp16 && !half) continue;
      for (const Shape& s : shapes) {
        list.push_back({std::string(s.name) + (fp16 ? "_f16" : "_f32"),
                        std::make_shared<Bench>(s.type, s.w, s.h, s.wd, s.c, fp16), forward});
      }
    }
    if (half) {
      // The 4-lane members at the network's shape and the tile's.
      list.push_back({"maxpool_2x2s2_64x64x8_f16lane4",
                      std::make_shared<Bench>("MaxPool", Window{2, 2, 0, 0, 0, 0, 2, 2}, 64, 64, 8, true),
                      [](Bench& b) { simd::maxPoolF16x8Lane4(b.layer.get()); }});
      list.push_back({"maxpool_3x3s2p1_56x56x32_f16lane4",
                      std::make_shared<Bench>("MaxPool", Window{3, 3, 1, 1, 1, 1, 2, 2}, 56, 56, 32, true),
                      [](Bench& b) { simd::maxPool3x3S2F16x8Lane4(b.layer.get()); }});
    }
    return list;
  }();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::FixedCase> fixed;
  for (const Case& c : cases()) fixed.push_back({c.name, c.bench->outputElements(), [&c] { c.run(*c.bench); }});
  return bench::benchmarkMain(argc, argv, fixed);
}
