// The plane kernels on one 1280 x 720 luma plane: both resamplers with the window of a 1.08 zoom, and
// both warps over a face-sized ellipse (the filter's mode-2 swelling at its midpoint).
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per plane
// (bench/support/fixed_reps.h, scripts/insn-figure). Cases: bilinear, nearest, bulge, zoomblend.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/extension/bench_frames.h"
#include "bench/support/fixed_reps.h"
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

}  // namespace

int main(int argc, char** argv) {
  Planes planes;
  std::vector<bench::FixedCase> cases;
  for (const char* name : {"bilinear", "nearest", "bulge", "zoomblend"}) {
    cases.push_back({name, 1, [name, &planes] {
                       runCase(name, planes);
                       benchmark::DoNotOptimize(planes.dst.data());
                       benchmark::DoNotOptimize(planes.frame.data());
                     }});
  }
  return bench::benchmarkMain(argc, argv, cases);
}
