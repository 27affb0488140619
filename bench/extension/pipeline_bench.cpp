// The filter's per-frame path at 1280 x 720 in modes 1, 3, 4 and 8, driven through a minimal host.
// The budget is set out of reach so that every frame runs at full quality (bilinear resampling):
// under emulation the real cost of a frame exceeds 30 ms and would switch to nearest after two frames.
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per frame
// (bench/support/fixed_reps.h, scripts/insn-figure). Cases: mode1, mode3, mode4, mode8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/extension/bench_frames.h"
#include "bench/support/fixed_reps.h"
#include "extension/ref_counted_object.h"
#include "extension/video_filter.h"

namespace {

uint64_t g_nowMs = 1000;

template <class Interface>
class Counted : public Interface {
 public:
  void addRef() override { ++count_; }
  int32_t release() override { return --count_ == 0 ? 0 : 1; }
  bool hasOneRef() const override { return count_ == 1; }

 private:
  int32_t count_ = 0;
};

class Frame : public Counted<halvora::VideoFrame> {
 public:
  Frame(int32_t w, int32_t h) : w_(w), h_(h), buffer_(halvora::i420Layout(w, h).bytes) {}
  void fillFrameDesc(halvora::FrameDesc* d) override {
    d->data = buffer_.data();
    d->width = w_;
    d->height = h_;
  }
  uint8_t* data() { return buffer_.data(); }

 private:
  int32_t w_, h_;
  std::vector<uint8_t> buffer_;
};

class Factory : public Counted<halvora::FrameFactory> {
 public:
  halvora::Ref<halvora::VideoFrame> create(const halvora::FrameDesc* d, const void*, int32_t) override {
    frames_.push_back(std::make_unique<Frame>(d->width, d->height));
    return halvora::Ref<halvora::VideoFrame>(frames_.back().get());
  }

 private:
  std::vector<std::unique_ptr<Frame>> frames_;
};

class Control : public Counted<halvora::FilterControl> {
 public:
  void reserved5() override {}
  halvora::Ref<halvora::FrameFactory> getFrameFactory() override {
    return halvora::Ref<halvora::FrameFactory>(&factory_);
  }
  void reserved7() override {}
  void log(int32_t, const char*) override {}
  void reserved9() override {}
  void report(int32_t, int32_t) override {}

 private:
  Factory factory_;
};

// One started filter in a mode, with its frame; each step advances the clock by one 30 fps frame.
struct Rig {
  explicit Rig(int32_t mode) : frame(bench::kWidth, bench::kHeight) {
    filter = halvora::Ref<cadeno::CadenoVideoFilter>(new cadeno::RefCountedObject<cadeno::CadenoVideoFilter>());
    filter->start(halvora::Ref<halvora::FilterControl>(&control));
    if (mode == cadeno::kModeKeepTracks) filter->setMode(cadeno::kModeFrontBack);  // tracks to keep
    filter->setMode(mode);
    filter->budgetMs = 1e30f;
    bench::paintPicture(frame.data(), bench::kWidth, bench::kHeight);
    in = halvora::Ref<halvora::VideoFrame>(&frame);
    step();  // makes the scratch frame and starts the cycle
  }
  void step() {
    g_nowMs += 33;
    filter->processFrame(in, out);
  }
  Control control;
  Frame frame;
  halvora::Ref<cadeno::CadenoVideoFilter> filter;
  halvora::Ref<halvora::VideoFrame> in;
  halvora::Ref<halvora::VideoFrame> out;
};

}  // namespace

extern "C" uint64_t vupo_time_ms(void) { return g_nowMs; }

int main(int argc, char** argv) {
  // Rigs are made on first use, so that a fixed run of one case sets up only that case.
  std::vector<std::unique_ptr<Rig>> rigs(4);
  std::vector<bench::FixedCase> cases;
  const int32_t modes[] = {1, 3, 4, 8};
  for (size_t i = 0; i < 4; ++i) {
    cases.push_back({"mode" + std::to_string(modes[i]), 1, [&rigs, &modes, i] {
                       if (!rigs[i]) rigs[i] = std::make_unique<Rig>(modes[i]);
                       rigs[i]->step();
                     }});
  }
  return bench::benchmarkMain(argc, argv, cases);
}
