// One inference of the embedded face network, the input already letterboxed (the fixed letterboxed
// pattern of the engine's reference fixture), in single and in half precision, and the same network's
// layers of one type at a time for the breakdown.
//
//   fp32, fp16           one whole inference (Net::run); work = the network's multiply-adds
//   fp32_<Type>, ...     the forwards of every runnable layer of that type, in list order, on the
//                        tensors the whole inference left; work = their multiply-adds (convolutions)
//                        or their output elements (every other type)
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts
// (bench/support/fixed_reps.h, scripts/insn-figure). The half-precision cases exist only on a
// processor with half-precision arithmetic. A layer run on its own again works on what the previous
// repetition left (in-place layers compound their values); the instructions they take do not depend
// on the values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fixed_reps.h"
#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/embedded_net.h"
#include "runtime/fused_activation.h"
#include "runtime/net.h"
#include "tests/model/reference_fixture.h"

namespace {

using namespace face_roi;


constexpr int kLetterboxedPattern = 2;

std::unique_ptr<Net> preparedNet(bool fp16) {
  std::unique_ptr<Net> net(buildEmbeddedNet(0));
  if (net == nullptr) return net;
  net->env->fp16 = fp16;
  net->prepare();
  std::vector<uint8_t> rgb(fixture::kInputBytes);
  fixture::referenceInput(kLetterboxedPattern, rgb.data());
  Tensor& input = net->tensors["input"];
  const int slot = fp16 ? kDataFp16 : kDataFp32;
  void* data = input.allocateBuffer(slot, fixture::kInputBytes);
  for (int i = 0; data != nullptr && i < fixture::kInputBytes; ++i) {
    const float v = static_cast<float>(rgb[i]) * (1.0f / 255.0f);
    if (fp16) {
      static_cast<uint16_t*>(data)[i] = fp32ToFp16RoundNearest(v);
    } else {
      static_cast<float*>(data)[i] = v;
    }
  }
  // The first run makes the kernels' one-time conversions (packed weights) and the fused marks.
  if (!net->run(nullptr)) std::fprintf(stderr, "face_net_bench: the %s inference failed\n", fp16 ? "fp16" : "fp32");
  return net;
}

// Multiply-adds of a convolution layer (its flops count two per multiply-add), else output elements.
uint64_t workOf(const Layer& layer) {
  if (layer.flops != 0) return layer.flops / 2;
  uint64_t elements = 0;
  for (const Tensor* t : layer.outputs) elements += t->size > 0 ? static_cast<uint64_t>(t->size) : 0;
  return elements;
}

void addCases(const char* precision, bool fp16, std::vector<bench::FixedCase>* cases) {
  static std::vector<std::shared_ptr<Net>> keep;
  std::shared_ptr<Net> net(preparedNet(fp16));
  if (net == nullptr) return;
  keep.push_back(net);
  cases->push_back({precision, static_cast<size_t>(net->totalFlops / 2), [net] { net->run(nullptr); }});

  std::map<std::string, std::vector<Layer*>> byType;
  std::map<std::string, uint64_t> work;
  for (Layer* layer : net->layers) {
    if (!runsItself(*layer)) continue;
    byType[layer->type].push_back(layer);
    work[layer->type] += workOf(*layer);
  }
  for (const auto& entry : byType) {
    const std::vector<Layer*> layers = entry.second;
    core::RunEnv* env = net->env;
    cases->push_back({std::string(precision) + "_" + entry.first, static_cast<size_t>(work[entry.first]),
                      [layers, env] {
                        for (Layer* layer : layers) layer->forward(env);
                      }});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::FixedCase> cases;
  addCases("fp32", false, &cases);
  if (cadeno::platform::processorHasFp16Arithmetic()) addCases("fp16", true, &cases);
  return bench::benchmarkMain(argc, argv, cases);
}
