// The plane kernels on one 1280 x 720 luma plane: both resamplers with the window of a 1.08 zoom, and
// both warps over a face-sized ellipse (the filter's mode-2 swelling at its midpoint).
//
//   plane_kernels_bench                                     Google Benchmark
//   plane_kernels_bench --insn-case=bilinear --insn-reps=N  N runs of one kernel
//                       (bilinear, nearest, bulge, zoomblend)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/extension/bench_frames.h"
#include "extension/plane_kernels.h"

namespace {

constexpr int32_t kW = bench::kWidth;
constexpr int32_t kH = bench::kHeight;

struct Planes {
  Planes() : frame(halvora::i420Layout(kW, kH).bytes), dst(static_cast<size_t>(kW) * kH),
             scratch(static_cast<size_t>(kW) * kH) {
    bench::paintPicture(frame.data(), kW, kH);
  }
  std::vector<uint8_t> frame;  // the Y plane is at its start
  std::vector<uint8_t> dst;
  std::vector<uint8_t> scratch;
};

// Central window of a 1.08 zoom.
constexpr float kSize = 1.0f / 1.08f;
constexpr float kX0 = (1.0f - kSize) / 2 * kW;
constexpr float kY0 = (1.0f - kSize) / 2 * kH;
// A 240 x 300 face at (0.5, 0.4): radii 1.2 x the box, scale 2 and strength 0.56 as mid-swelling.
constexpr float kRx = 1.2f * 240;
constexpr float kRy = 1.2f * 300;
constexpr float kScale = 2.0f;
constexpr float kStrength = 0.56f;

void runCase(const std::string& name, Planes& p) {
  uint8_t* y = p.frame.data();
  if (name == "bilinear") {
    cadeno::resamplePlaneBilinear(y, kW, kH, p.dst.data(), kW, kH, kX0, kY0, kSize * kW, kSize * kH);
  } else if (name == "nearest") {
    cadeno::resamplePlaneNearest(y, kW, kH, p.dst.data(), kW, kH, kX0, kY0, kSize * kW, kSize * kH);
  } else if (name == "bulge") {
    cadeno::bulgeWarpPlane(y, p.scratch.data(), kW, kW, kH, 0.5f, 0.4f, kRx, kRy, kScale, kStrength);
  } else if (name == "zoomblend") {
    cadeno::zoomBlendPlane(y, p.scratch.data(), kW, kW, kH, 0.5f, 0.4f, kRx, kRy, kScale, kStrength);
  }
}

void BM_Kernel(benchmark::State& state, const char* name) {
  Planes p;
  for (auto _ : state) {
    runCase(name, p);
    benchmark::DoNotOptimize(p.dst.data());
    benchmark::DoNotOptimize(p.frame.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
BENCHMARK_CAPTURE(BM_Kernel, bilinear, "bilinear")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, nearest, "nearest")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, bulge, "bulge")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, zoomblend, "zoomblend")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const bench::InsnRequest request = bench::parseInsnRequest(argc, argv);
  if (request.reps >= 0) {
    if (request.name != "bilinear" && request.name != "nearest" && request.name != "bulge" &&
        request.name != "zoomblend") {
      std::fprintf(stderr, "unknown --insn-case %s (bilinear, nearest, bulge, zoomblend)\n",
                   request.name.c_str());
      return 2;
    }
    Planes p;
    for (long i = 0; i < request.reps; ++i) runCase(request.name, p);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
