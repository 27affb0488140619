// Test harness of the layer tests: nodes built on the fly, tensors filled with known values, half
// conversions and tolerances, and the processor test for the half-precision cases.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "runtime/layer.h"
#include "runtime/model_records.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi::testing {

// Whether this processor executes half-precision arithmetic (the real capability, not the engine's
// cached answer, which a test program may have forced).
bool processorHasFp16();

#define SKIP_WITHOUT_FP16()                                                              \
  do {                                                                                   \
    if (!::face_roi::testing::processorHasFp16()) GTEST_SKIP() << "no half arithmetic"; \
  } while (0)

// A node record whose strings live as long as the builder.
class NodeBuilder {
 public:
  NodeBuilder(const std::string& type, std::initializer_list<std::string> io,
              std::initializer_list<std::string> weights = {});
  NodeBuilder(const NodeBuilder&) = delete;  // the record points into the builder's strings
  NodeBuilder& operator=(const NodeBuilder&) = delete;
  // Sets the io names (inputs, then outputs), up to 8.
  NodeBuilder& io(const std::vector<std::string>& names);
  NodeBuilder& param(int index, int32_t value);
  NodeBuilder& paramFloat(int index, float value);
  const NodeDef* node() const { return &node_; }

 private:
  std::deque<std::string> strings_;
  NodeDef node_{};
};

// Two tensor maps and a run environment: what a network gives its layers.
struct Maps {
  TensorMap tensors;
  TensorMap constants;
  arm::RunEnv env;
  std::vector<std::unique_ptr<Layer>> layers;

  Tensor& t(const std::string& name) { return tensors[name]; }
  // Keeps a layer made by a factory for the fixture's lifetime.
  template <class L = Layer>
  L* keep(Layer* layer) {
    layers.emplace_back(layer);
    return dynamic_cast<L*>(layer);
  }
};

// Shapes a tensor {1, h, w, c} and fills its fp32 (or fp16, from the same values rounded to nearest)
// buffer. `extra` more elements are allocated past the end and set to a sentinel, to show that
// nothing writes past a tensor.
void fillF32(Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra = 0);
void fillF16(Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra = 0);
// An owned buffer of the slot with count + extra elements, every one the sentinel bits.
void presetBuffer(Tensor* t, int slot, size_t count, size_t extra);
constexpr uint32_t kSentinel32 = 0x7fa5a5a5u;
constexpr uint16_t kSentinel16 = 0x7d5au;

std::vector<float> readF32(const Tensor& t, size_t n);
std::vector<uint16_t> readF16(const Tensor& t, size_t n);
// Whether the n elements past the first `from` of the slot still hold the sentinel.
bool sentinelsIntact(const Tensor& t, int slot, size_t from, size_t n);

// The same in the precision asked for; values read back as floats (halves widened exactly).
void fillAs(bool fp16, Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra = 0);
std::vector<float> readAs(bool fp16, const Tensor& t, size_t n);
bool sentinelsIntactAs(bool fp16, const Tensor& t, size_t from, size_t n);
// An output preset to sentinels with room for n + extra elements, in the precision asked for.
void presetAs(bool fp16, Tensor* t, size_t n, size_t extra);
// 0, 1, 2, ...: exact in both precisions, and every value tells where it came from.
std::vector<float> iota(size_t n);

// Deterministic values in [lo, hi).
std::vector<float> ramp(size_t n, float lo, float hi, uint32_t seed = 1);

uint16_t toHalf(float v);   // round to nearest even
uint16_t toHalfD(double v); // one rounding from double
float fromHalf(uint16_t h);
// The spacing of halves at |v| (2^-24 below the normal range).
double halfUlp(double v);

inline uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace face_roi::testing
