#include "runtime/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/cpu_info.h"

namespace face_roi {
namespace {

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Converts one value through the vector body (a whole group of four) and through the scalar tail (the
// last element of a group of five).
uint16_t viaVector(float v) {
  float src[4] = {v, v, v, v};
  uint16_t dst[4];
  convertFp32ToFp16(src, dst, 4);
  return dst[0];
}

uint16_t viaTail(float v) {
  float src[5] = {0, 0, 0, 0, v};
  uint16_t dst[5];
  convertFp32ToFp16(src, dst, 5);
  return dst[4];
}

TEST(ConvertFp32ToFp16, GroupsRoundToNearestAndTailTruncates) {
  float src[5] = {1.0009f, 1.0009f, 1.0009f, 1.0009f, 1.0009f};
  uint16_t dst[5];
  convertFp32ToFp16(src, dst, 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], 0x3c01) << i;
  EXPECT_EQ(dst[4], 0x3c00);
}

TEST(ConvertFp32ToFp16, OverflowSaturatesInTailAndGivesInfinityInGroups) {
  EXPECT_EQ(viaTail(70000.0f), 0x7fff);
  EXPECT_EQ(viaVector(70000.0f), 0x7c00);
  EXPECT_EQ(viaTail(-70000.0f), 0xffff);
  EXPECT_EQ(viaVector(-70000.0f), 0xfc00);
}

TEST(ConvertFp32ToFp16, ScalarTailRules) {
  struct Case {
    float in;
    uint16_t out;
  };
  const Case cases[] = {
      {floatOf(0x7fc00000u), 0x7fff},  // NaN
      {floatOf(0xffc00001u), 0x7fff},  // negative NaN: still positive
      {INFINITY, 0x7c00},
      {-INFINITY, 0xfc00},
      {65504.0f, 0x7bff},
      {floatOf(0x477fe001u), 0x7fff},  // just above the largest half
      {-65505.0f, 0xffff},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {1.0009f, 0x3c00},               // truncated, not rounded
      {-1.0009f, 0xbc00},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -15), 0x0200},  // subnormals by truncation
      {std::ldexp(1.5f, -15), 0x0300},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.99f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0000},
      {-std::ldexp(1.0f, -24), 0x8001},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      // Shifts of 25 or more bits (and of 32 or more, which used to be undefined) give signed zero.
      {std::ldexp(1.0f, -38), 0x0000},
      {1e-30f, 0x0000},
      {-1e-30f, 0x8000},
      {floatOf(0x00000001u), 0x0000},  // float subnormal
      {floatOf(0x80400000u), 0x8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fp32ToFp16Truncating(c.in), c.out) << std::hex << bitsOf(c.in);
    EXPECT_EQ(viaTail(c.in), c.out) << std::hex << bitsOf(c.in);
  }
}

// The tail's truncation from the exact value, in double: floor(|x| / ulp) with the half ulp of x's
// binade (2^-24 below 2^-14). A sweep over float bit patterns, every exponent included.
uint16_t truncatedHalfOf(float x) {
  const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
  if (std::isnan(x)) return 0x7fff;
  const double m = std::fabs(static_cast<double>(x));
  if (std::isinf(x)) return sign | 0x7c00;
  if (m > 65504.0) return sign | 0x7fff;
  if (m < 0x1p-14) return sign | static_cast<uint16_t>(std::floor(std::ldexp(m, 24)));
  int e;
  std::frexp(m, &e);  // m in [2^(e-1), 2^e)
  const double units = std::floor(std::ldexp(m, 11 - e));  // 1024 .. 2047
  return sign | static_cast<uint16_t>(((e - 1 + 15) << 10) | (static_cast<int>(units) - 1024));
}

TEST(ConvertFp32ToFp16, ScalarTailIsTruncationOfTheExactValue) {
  std::vector<float> values;
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
    values.push_back(floatOf(static_cast<uint32_t>(bits)));
  }
  for (uint32_t exponent = 0; exponent < 256; ++exponent) {
    for (uint32_t mantissa : {0u, 1u, 0x1fffu, 0x2000u, 0x3fffffu, 0x400000u, 0x7fffffu}) {
      values.push_back(floatOf(exponent << 23 | mantissa));
      values.push_back(floatOf(0x80000000u | exponent << 23 | mantissa));
    }
  }
  for (float v : values) {
    ASSERT_EQ(fp32ToFp16Truncating(v), truncatedHalfOf(v)) << std::hex << bitsOf(v);
  }
  // The same through the bulk conversion's tail: three elements after a group of four.
  for (size_t k = 0; k + 3 <= values.size(); k += 3) {
    float src[7] = {0, 0, 0, 0, values[k], values[k + 1], values[k + 2]};
    uint16_t dst[7];
    convertFp32ToFp16(src, dst, 7);
    for (int j = 0; j < 3; ++j) {
      ASSERT_EQ(dst[4 + j], truncatedHalfOf(values[k + j])) << std::hex << bitsOf(values[k + j]);
    }
  }
}

// Every half's exact value, the midpoints between neighbouring halves (ties) and their float
// neighbours: the vector narrowing and the scalar round-to-nearest-even must agree bit for bit.
TEST(ConvertFp32ToFp16, RoundNearestMatchesVectorNarrowingOnTiesAndNeighbours) {
  std::vector<float> values;
  for (uint32_t h = 0; h < 0x7c00; ++h) {
    const float lo = fp16ToFp32(static_cast<uint16_t>(h));
    const float hi = fp16ToFp32(static_cast<uint16_t>(h + 1));
    const float mid = lo + (hi - lo) / 2;  // exact in float
    for (float v : {lo, mid, std::nextafter(mid, 0.0f), std::nextafter(mid, INFINITY)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  values.push_back(INFINITY);
  values.push_back(-INFINITY);
  values.push_back(1e30f);
  values.push_back(65519.99f);
  values.push_back(65520.0f);
  while (values.size() % 4 != 0) values.push_back(0.0f);
  std::vector<uint16_t> vec(values.size());
  convertFp32ToFp16(values.data(), vec.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(fp32ToFp16RoundNearest(values[i]), vec[i]) << std::hex << bitsOf(values[i]);
  }
}

TEST(ConvertFp32ToFp16, OnlyTheLastPartialGroupIsTruncated) {
  for (size_t n = 0; n <= 11; ++n) {
    std::vector<float> src(n, 1.0009f);
    std::vector<uint16_t> dst(n + 1, 0xabcd);
    convertFp32ToFp16(src.data(), dst.data(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(dst[i], i < n / 4 * 4 ? 0x3c01 : 0x3c00) << n << " " << i;
    EXPECT_EQ(dst[n], 0xabcd) << "wrote past n=" << n;
  }
}

TEST(ConvertFp16ToFp32, BothPathsAreExactForEveryHalf) {
  std::vector<uint16_t> all(65536);
  for (uint32_t h = 0; h < 65536; ++h) all[h] = static_cast<uint16_t>(h);
  std::vector<float> vec(65536);
  convertFp16ToFp32(all.data(), vec.data(), all.size());
  for (uint32_t h = 0; h < 65536; ++h) {
    const float scalar = fp16ToFp32(static_cast<uint16_t>(h));
    const bool nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
    if (nan) {
      ASSERT_EQ(bitsOf(scalar), 0x7fc00000u) << std::hex << h;
      ASSERT_TRUE(std::isnan(vec[h])) << std::hex << h;
      continue;
    }
    ASSERT_EQ(bitsOf(scalar), bitsOf(vec[h])) << std::hex << h;
    // Round trip through the nearest-even narrowing restores the half.
    ASSERT_EQ(fp32ToFp16RoundNearest(scalar), h) << std::hex << h;
  }
}

TEST(ConvertFp16ToFp32, SmallestSubnormalInGroupAndTail) {
  uint16_t src[5] = {1, 1, 1, 1, 1};
  float dst[5];
  convertFp16ToFp32(src, dst, 5);
  for (float v : dst) EXPECT_EQ(v, std::ldexp(1.0f, -24));
  uint16_t special[3] = {0xfc00, 0x8000, 0x7e01};
  float out[3];
  convertFp16ToFp32(special, out, 3);
  EXPECT_EQ(out[0], -INFINITY);
  EXPECT_EQ(bitsOf(out[1]), 0x80000000u);
  EXPECT_EQ(bitsOf(out[2]), 0x7fc00000u);
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  v[0] = 0;
  if (n > 1) v[1] = 255;
  return v;
}

float refNormalize(uint8_t x, float mean, float scale) {
  volatile float centred = static_cast<float>(x) - mean;  // two separate roundings
  return centred * scale;
}

// Half subtraction and multiplication as the processor does them, for operands whose exact result
// fits a float (integers minus a half with few bits, products of two halves).
uint16_t halfOp(float exact) { return fp32ToFp16RoundNearest(exact); }

uint16_t refHalfNormalize(uint8_t x, float mean, float scale) {
  const float hm = fp16ToFp32(fp32ToFp16RoundNearest(mean));
  const float hs = fp16ToFp32(fp32ToFp16RoundNearest(scale));
  const float diff = fp16ToFp32(halfOp(static_cast<float>(x) - hm));
  return halfOp(diff * hs);
}

const size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 100};
const float kMeans[] = {0.0f, 127.5f, 0.1f};
const float kScales[] = {1.0f / 255.0f, 0.017f, 2.0f};

TEST(NormalizeU8, Fp32IsSubtractThenMultiply) {
  for (size_t n : kLengths) {
    auto src = randomBytes(n + 1, 7);
    for (float mean : kMeans) {
      for (float scale : kScales) {
        std::vector<float> dst(n + 1, -7.0f);
        normalizeU8ToFp32(src.data(), dst.data(), n, mean, scale);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], refNormalize(src[i], mean, scale)) << n << " " << i;
        EXPECT_EQ(dst[n], -7.0f);
      }
    }
  }
}

TEST(NormalizeU8, HalfAndSingleReferencesDifferOnTheTestedValues) {
  // Otherwise the tests below could not tell the half-precision body from the fp32 one.
  int differing = 0;
  for (int x = 0; x < 256; ++x) {
    const uint8_t b = static_cast<uint8_t>(x);
    differing += refHalfNormalize(b, 0.1f, 0.017f) != fp32ToFp16RoundNearest(refNormalize(b, 0.1f, 0.017f));
  }
  EXPECT_GT(differing, 0);
}

TEST(NormalizeU8, Fp16UsesHalfArithmeticForWholeGroupsOf16WhenAvailable) {
  const bool half = cpuInfo().fp16Arithmetic;
  for (size_t n : kLengths) {
    auto src = randomBytes(n + 1, 11);
    for (float mean : kMeans) {
      for (float scale : kScales) {
        std::vector<uint16_t> dst(n + 1, 0xabcd);
        normalizeU8ToFp16(src.data(), dst.data(), n, mean, scale);
        const size_t halfCount = half ? n / 16 * 16 : 0;
        for (size_t i = 0; i < n; ++i) {
          const uint16_t want = i < halfCount ? refHalfNormalize(src[i], mean, scale)
                                              : fp32ToFp16RoundNearest(refNormalize(src[i], mean, scale));
          ASSERT_EQ(dst[i], want) << "n=" << n << " i=" << i << " mean=" << mean;
        }
        EXPECT_EQ(dst[n], 0xabcd);
      }
    }
  }
}

// Rows [lead][n values][trail] per channel, n + 2 apart, checked against a sentinel-filled buffer.
template <typename T, typename Fn, typename Ref>
void checkRgbRow(Fn normalize, Ref ref, int n, int offset, T sentinel, T zero) {
  auto rgb = randomBytes(3 * static_cast<size_t>(n) + 1, 5 + n);
  // Values for which half and single precision results often differ (see NormalizeU8 above).
  const float mean = 0.1f, scale = 0.017f;
  std::vector<T> dst(3 * (n + 2) + 4, sentinel);
  normalize(rgb.data(), dst.data(), n, offset, mean, scale);
  for (int c = 0; c < 3; ++c) {
    const int row = c * (n + 2);
    if (offset == 1) {
      EXPECT_EQ(dst[row], zero) << "leading zero c=" << c;
    }
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(dst[row + offset + j], ref(rgb[3 * j + c], j, mean, scale)) << c << " " << j;
    }
    EXPECT_EQ(dst[row + offset + n], zero) << "trailing zero c=" << c;
  }
  if (offset == 0) {
    // The element after the last row's trailing zero is not written.
    EXPECT_EQ(dst[2 * (n + 2) + n + 1], sentinel);
  }
  EXPECT_EQ(dst[3 * (n + 2) + offset], sentinel);
}

TEST(NormalizeRgbRow, F32LayoutZerosAndValues) {
  auto ref = [](uint8_t x, int, float mean, float scale) { return refNormalize(x, mean, scale); };
  for (int n : {0, 1, 7, 8, 13, 16, 21, 64}) {
    for (int offset : {0, 1}) checkRgbRow<float>(normalizeRgbRowF32, ref, n, offset, -9.0f, 0.0f);
  }
}

TEST(NormalizeRgbRow, F32EmptyRowWithBorderWritesOnlySixZeros) {
  std::vector<float> dst(8, -1.0f);
  normalizeRgbRowF32(nullptr, dst.data(), 0, 1, 0.0f, 1.0f);
  EXPECT_EQ(dst, (std::vector<float>{0, 0, 0, 0, 0, 0, -1, -1}));
}

TEST(NormalizeRgbRow, F16HalfArithmeticForWholeGroupsOf8WhenAvailable) {
  const bool half = cpuInfo().fp16Arithmetic;
  for (int n : {0, 1, 7, 8, 13, 16, 21, 64}) {
    const int halfCount = half && n >= 8 ? n / 8 * 8 : 0;
    auto ref = [halfCount](uint8_t x, int j, float mean, float scale) {
      return j < halfCount ? refHalfNormalize(x, mean, scale)
                           : fp32ToFp16RoundNearest(refNormalize(x, mean, scale));
    };
    for (int offset : {0, 1}) {
      checkRgbRow<uint16_t>(normalizeRgbRowF16, ref, n, offset, static_cast<uint16_t>(0xabcd),
                            static_cast<uint16_t>(0));
    }
  }
}

}  // namespace
}  // namespace face_roi
