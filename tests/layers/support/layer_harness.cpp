/*
 * Builds the nodes and tensors the layer tests run on and reads the results back. NodeBuilder
 * fills a node with names and parameters, the fill functions shape a tensor and load its values,
 * and the read and sentinel functions inspect a buffer after a forward run. Filling goes through
 * presetBuffer, which covers the whole allocation with a known bit pattern, so stray writes can be
 * found later. The *As variants choose the fp32 or fp16 slot from a flag, which lets one test body
 * serve both precisions.
 */
#include "tests/layers/support/layer_harness.h"

#include "platform/sysctl.h"
#include "runtime/convert.h"

namespace face_roi::testing {

bool processorHasFp16() { return cadeno::platform::processorHasFp16Arithmetic(); }

// The node keeps raw character pointers into strings_, so the builder must outlive every use of
// those names, and strings_ must not move its elements as it grows.
NodeBuilder::NodeBuilder(const std::string& type, std::initializer_list<std::string> io,
                         std::initializer_list<std::string> weights) {
  strings_.push_back(type + "_node");
  node_.name = strings_.back().c_str();
  strings_.push_back(type);
  node_.type = strings_.back().c_str();
  int i = 0;
  for (const std::string& name : io) {
    strings_.push_back(name);
    node_.io[i++] = strings_.back().c_str();
  }
  i = 0;
  for (const std::string& name : weights) {
    strings_.push_back(name);
    node_.weights[i++] = strings_.back().c_str();
  }
}

// Clears every slot first, so a shorter list leaves no earlier name behind. Names beyond
// kNodeIoCount are dropped; a test needing more has to link those tensors itself.
NodeBuilder& NodeBuilder::io(const std::vector<std::string>& names) {
  for (int i = 0; i < kNodeIoCount; ++i) node_.io[i] = nullptr;
  for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kNodeIoCount); ++i) {
    strings_.push_back(names[i]);
    node_.io[i] = strings_.back().c_str();
  }
  return *this;
}

NodeBuilder& NodeBuilder::param(int index, int32_t value) {
  node_.params[index] = value;
  return *this;
}

// Needed beside param(), whose int32_t argument would cut 1.5f down to 1.
NodeBuilder& NodeBuilder::paramFloat(int index, float value) {
  setNodeParamFloat(&node_, index, value);
  return *this;
}

// Every slot other than kDataFp32 is treated as 16-bit. The pattern also covers the count values
// themselves, so a value the layer failed to write shows up too.
void presetBuffer(Tensor* t, int slot, size_t count, size_t extra) {
  void* p = t->allocateBuffer(slot, count + extra);
  ASSERT_NE(p, nullptr);
  if (slot == kDataFp32) {
    auto* q = static_cast<uint32_t*>(p);
    for (size_t i = 0; i < count + extra; ++i) q[i] = kSentinel32;
  } else {
    auto* q = static_cast<uint16_t*>(p);
    for (size_t i = 0; i < count + extra; ++i) q[i] = kSentinel16;
  }
}

void fillF32(Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra) {
  t->setDims(1, h, w, c);
  t->format = 0;
  const size_t n = static_cast<size_t>(h) * w * c;
  presetBuffer(t, kDataFp32, n, extra);
  auto* p = static_cast<float*>(t->buffers[kDataFp32]);
  // If values is shorter than the shape, the remaining elements keep the sentinel; surplus values
  // are ignored.
  for (size_t i = 0; i < n && i < values.size(); ++i) p[i] = values[i];
}

void fillF16(Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra) {
  t->setDims(1, h, w, c);
  t->format = 0;
  const size_t n = static_cast<size_t>(h) * w * c;
  presetBuffer(t, kDataFp16, n, extra);
  auto* p = static_cast<uint16_t*>(t->buffers[kDataFp16]);
  for (size_t i = 0; i < n && i < values.size(); ++i) p[i] = toHalf(values[i]);
}

std::vector<float> readF32(const Tensor& t, size_t n) {
  const auto* p = static_cast<const float*>(t.buffers[kDataFp32]);
  // A missing buffer gives an empty vector, so a comparison with expected values fails instead of
  // reading through null.
  return p == nullptr ? std::vector<float>() : std::vector<float>(p, p + n);
}

std::vector<uint16_t> readF16(const Tensor& t, size_t n) {
  const auto* p = static_cast<const uint16_t*>(t.buffers[kDataFp16]);
  return p == nullptr ? std::vector<uint16_t>() : std::vector<uint16_t>(p, p + n);
}

// Checks n elements starting at from: (n, 8) looks behind an output, (0, 48) proves that nothing
// was written at all. Integers are compared, so the test works even for a pattern that reads as
// NaN.
bool sentinelsIntact(const Tensor& t, int slot, size_t from, size_t n) {
  if (slot == kDataFp32) {
    const auto* p = static_cast<const uint32_t*>(t.buffers[slot]);
    for (size_t i = from; i < from + n; ++i) {
      if (p[i] != kSentinel32) return false;
    }
  } else {
    const auto* p = static_cast<const uint16_t*>(t.buffers[slot]);
    for (size_t i = from; i < from + n; ++i) {
      if (p[i] != kSentinel16) return false;
    }
  }
  return true;
}

void fillAs(bool fp16, Tensor* t, int h, int w, int c, const std::vector<float>& values, size_t extra) {
  if (fp16) {
    fillF16(t, h, w, c, values, extra);
  } else {
    fillF32(t, h, w, c, values, extra);
  }
}

std::vector<float> readAs(bool fp16, const Tensor& t, size_t n) {
  if (!fp16) return readF32(t, n);
  std::vector<float> out;
  // Widening a half to float is exact, so the result can be compared with ==.
  for (uint16_t h : readF16(t, n)) out.push_back(fromHalf(h));
  return out;
}

bool sentinelsIntactAs(bool fp16, const Tensor& t, size_t from, size_t n) {
  return sentinelsIntact(t, fp16 ? kDataFp16 : kDataFp32, from, n);
}

void presetAs(bool fp16, Tensor* t, size_t n, size_t extra) {
  presetBuffer(t, fp16 ? kDataFp16 : kDataFp32, n, extra);
}

// Halves hold whole numbers exactly only up to 2048 (2049 would round to 2048), so fp16 tests that
// compare exactly must stay within that count.
std::vector<float> iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Repeatable pseudo-random values between lo and hi; the same seed gives the same sequence. The
// unsigned arithmetic wraps by design. The upper 24 bits fit a float exactly and become a fraction
// below 1: 12582912 / 16777216 = 0.75, which for -4 to 4 gives 2.
std::vector<float> ramp(size_t n, float lo, float hi, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
  }
  return v;
}

uint16_t toHalf(float v) { return fp32ToFp16RoundNearest(v); }

// Going through float first would round twice and could miss the nearest half.
uint16_t toHalfD(double v) {
  // FCVT from double to half rounds once.
  __fp16 h = static_cast<__fp16>(v);
  uint16_t b;
  std::memcpy(&b, &h, sizeof b);
  return b;
}

float fromHalf(uint16_t h) { return fp16ToFp32(h); }

// Distance between neighbouring halves at the size of v. Below 2^-14 the halves are subnormal and
// evenly 2^-24 apart, which also covers 0. Above that, 1.0 has e = 1 and gives 2^-10, and 3.0 has
// e = 2 and gives 2^-9.
double halfUlp(double v) {
  double a = std::fabs(v);
  if (a < 6.103515625e-05) return std::ldexp(1.0, -24);
  int e;
  std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  return std::ldexp(1.0, e - 11);
}

}  // namespace face_roi::testing
