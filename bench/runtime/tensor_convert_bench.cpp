// Bulk precision conversion and weight packing at the sizes of the detector network.
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts per element
// (bench/support/fixed_reps.h, scripts/insn-figure).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fixed_reps.h"
#include "runtime/tensor.h"

namespace {

using namespace face_roi;

struct Case {
  const char* name;
  size_t elements;            // elements converted or packed per repetition
  std::function<void()> run;  // one repetition
};

template <typename T>
std::vector<T> filled(size_t n) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>((i * 37) % 251);
  return v;
}

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> list;
    // The network input, 128 x 128 x 3, converted as a whole (no tail) and with a 3-element tail.
    for (size_t n : {size_t{49152}, size_t{49155}}) {
      auto src = std::make_shared<std::vector<float>>(filled<float>(n));
      auto dst = std::make_shared<std::vector<uint16_t>>(n);
      list.push_back({n == 49152 ? "fp32_to_fp16_49152" : "fp32_to_fp16_49155", n,
                      [src, dst, n] { convertFp32ToFp16(src->data(), dst->data(), n); }});
    }
    {
      const size_t n = 49152;
      auto src = std::make_shared<std::vector<uint16_t>>(filled<uint16_t>(n));
      auto dst = std::make_shared<std::vector<float>>(n);
      list.push_back({"fp16_to_fp32_49152", n, [src, dst, n] { convertFp16ToFp32(src->data(), dst->data(), n); }});
    }
    // Weight packers from the stored channel-major layout: a 3 x 3 convolution 64 -> 64 into blocks
    // of 16 (kind 0), the stem 3 -> 24 into blocks of 24 (kind 1), and a pointwise 116 -> 116 into
    // blocks of 16 in half precision (kind 0, last block moved back).
    struct Pack {
      const char* name;
      int o, kh, kw, i, pack, kind;
      bool half;
    };
    for (Pack p : {Pack{"pack_kind0_f32_64x3x3x64_p16", 64, 3, 3, 64, 16, 0, false},
                   Pack{"pack_kind1_f32_24x3x3x3_p24", 24, 3, 3, 3, 24, 1, false},
                   Pack{"pack_kind0_f16_116x1x1x116_p16", 116, 1, 1, 116, 16, 0, true}}) {
      const int32_t dims[4] = {p.o, p.kh, p.kw, p.i};
      const size_t out = static_cast<size_t>(blockedElementCount(dims, p.pack, false, false));
      const size_t in = static_cast<size_t>(p.o) * p.kh * p.kw * p.i;
      if (p.half) {
        auto src = std::make_shared<std::vector<uint16_t>>(filled<uint16_t>(in));
        auto dst = std::make_shared<std::vector<uint16_t>>(out);
        list.push_back({p.name, in, [src, dst, p] {
                          packBlocksKind0F16(src->data(), dst->data(), p.o, p.kh, p.kw, p.i, p.pack, 1, false,
                                             false, false, nullptr);
                        }});
      } else {
        auto src = std::make_shared<std::vector<float>>(filled<float>(in));
        auto dst = std::make_shared<std::vector<float>>(out);
        list.push_back({p.name, in, [src, dst, p] {
                          auto packer = p.kind == 0 ? packBlocksKind0F32 : packBlocksKind1F32;
                          packer(src->data(), dst->data(), p.o, p.kh, p.kw, p.i, p.pack, 1, false, false, false,
                                 nullptr);
                        }});
      }
    }
    return list;
  }();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::FixedCase> fixed;
  for (const Case& c : cases()) fixed.push_back({c.name, c.elements, [&c] { c.run(); }});
  return bench::benchmarkMain(argc, argv, fixed);
}
