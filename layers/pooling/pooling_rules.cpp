/*
 * Turns a pooling layer and two precision flags into the one kernel that should run it, without
 * touching tensor data. The layer is first flattened into a PoolingCase, and the selection
 * functions read nothing but that value, so equal cases give equal kernels. The ARM choice is
 * asked first; its None passes the case to the SIMD choice, which hands max pooling to a function
 * of its own. Where channel blocks decide, wider blocks are tested before narrower ones, and a
 * scalar member takes the channel counts that no block divides.
 */
#include "layers/pooling/pooling_rules.h"

#include "runtime/core_layers.h"

namespace face_roi::pooling {

namespace {

// Exact divisibility of the signed count (0 is a multiple of everything).
bool multipleOf(int32_t value, int32_t m) { return value % m == 0; }

// One axis is enough: dilationW 1 with dilationH 2 counts as dilated.
bool dilated(const PoolingCase& c) { return c.dilationW != 1 || c.dilationH != 1; }

// The four tests of the max dispatchers, in their order.
bool looks3x3S2(const PoolingCase& c) {
  // strideH, the other pads and the output size are left out on purpose of this test;
  // fitsMaxPool3x3S2 adds them.
  return c.kernelH == 3 && c.kernelW == 3 && c.strideW == 2 && c.padLeft == 1;
}

// Depends on the precision alone; fp16Arithmetic plays no part.
PoolingKernel scalarMember(const PoolingCase& c) {
  return c.fp16 ? PoolingKernel::PoolScalarF16 : PoolingKernel::PoolScalarF32;
}

}  // namespace

PoolKind poolKindOf(const std::string& type) {
  if (type == "GlobalAveragePool") return PoolKind::GlobalAverage;
  if (type == "AveragePool") return PoolKind::Average;
  return PoolKind::Max;
}

const char* poolingKernelName(PoolingKernel kernel) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a name; the
  // return after the switch catches values outside the enumeration.
  switch (kernel) {
    case PoolingKernel::None: return "none";
    case PoolingKernel::ArmGlobalAvgPoolF32: return "arm::globalAvgPoolF32";
    case PoolingKernel::GlobalAvgPoolF32: return "simd::globalAvgPoolF32";
    case PoolingKernel::GlobalAvgPoolF16: return "simd::globalAvgPoolF16";
    case PoolingKernel::GlobalAvgPoolF16Lane4: return "simd::globalAvgPoolF16Lane4";
    case PoolingKernel::AvgPoolF16x16: return "simd::avgPoolF16x16";
    case PoolingKernel::AvgPoolF16x8: return "simd::avgPoolF16x8";
    case PoolingKernel::AvgPoolF16x8Lane4: return "simd::avgPoolF16x8Lane4";
    case PoolingKernel::AvgPoolF16x4: return "simd::avgPoolF16x4";
    case PoolingKernel::AvgPoolF32x8: return "simd::avgPoolF32x8";
    case PoolingKernel::AvgPoolF32x4: return "simd::avgPoolF32x4";
    case PoolingKernel::MaxPool3x3S2F16x16: return "simd::maxPool3x3S2F16x16";
    case PoolingKernel::MaxPool3x3S2F16x8: return "simd::maxPool3x3S2F16x8";
    case PoolingKernel::MaxPool3x3S2F16x8Lane4: return "simd::maxPool3x3S2F16x8Lane4";
    case PoolingKernel::MaxPool3x3S2F16x4: return "simd::maxPool3x3S2F16x4";
    case PoolingKernel::MaxPool3x3S2F32x8: return "simd::maxPool3x3S2F32x8";
    case PoolingKernel::MaxPool3x3S2F32x4: return "simd::maxPool3x3S2F32x4";
    case PoolingKernel::MaxPoolF16x16: return "simd::maxPoolF16x16";
    case PoolingKernel::MaxPoolF16x8: return "simd::maxPoolF16x8";
    case PoolingKernel::MaxPoolF16x8Lane4: return "simd::maxPoolF16x8Lane4";
    case PoolingKernel::MaxPoolF16x4: return "simd::maxPoolF16x4";
    case PoolingKernel::MaxPoolF32x8: return "simd::maxPoolF32x8";
    case PoolingKernel::MaxPoolF32x4: return "simd::maxPoolF32x4";
    case PoolingKernel::PoolScalarF16: return "simd::poolScalarF16";
    case PoolingKernel::PoolScalarF32: return "simd::poolScalarF32";
  }
  return "unknown";
}

PoolingCase poolingCaseOf(const core::Pooling& layer, bool fp16, bool fp16Arithmetic) {
  PoolingCase c;
  c.kind = poolKindOf(layer.type);
  c.fp16 = fp16;
  c.fp16Arithmetic = fp16Arithmetic;
  c.kernelW = layer.kernelW;
  c.kernelH = layer.kernelH;
  c.padLeft = layer.padLeft;
  c.padRight = layer.padRight;
  c.padTop = layer.padTop;
  c.padBottom = layer.padBottom;
  c.strideW = layer.strideW;
  c.strideH = layer.strideH;
  c.dilationW = layer.dilationW;
  c.dilationH = layer.dilationH;
  // The output's shape is read here once, so it must be set before the case is built. With no
  // output the sizes and channels stay 0, and 0 channels pass every multipleOf test.
  const Tensor* out = layer.outputs.empty() ? nullptr : layer.outputs[0];
  if (out != nullptr) {
    c.outH = out->dims[1];
    c.outW = out->dims[2];
    c.channels = out->dims[3];
  }
  return c;
}

bool fitsMaxPool3x3S2(const PoolingCase& c) {
  // A 3 x 3 layer with strideW 2, padLeft 1 but strideH 1 passes the first test and fails here, as
  // does an output of 2 x 3. Dilation is tested again because callers other than selectMaxPooling
  // may not have excluded it.
  return looks3x3S2(c) && c.strideH == 2 && c.padTop == 1 && c.padRight <= 1 && c.padBottom <= 1 &&
         c.outH >= 2 && c.outW >= 4 && !dilated(c);
}

PoolingKernel selectArmPooling(const PoolingCase& c) {
  // With 8 channels in fp32 this level takes the global average; with 6 it returns None and
  // selectSimdPooling answers GlobalAvgPoolF32.
  if (!c.fp16 && c.kind == PoolKind::GlobalAverage && multipleOf(c.channels, 4)) {
    return PoolingKernel::ArmGlobalAvgPoolF32;
  }
  return PoolingKernel::None;
}

PoolingKernel selectMaxPooling(const PoolingCase& c) {
  const int32_t ch = c.channels;
  // The vector members take every window at dilation 1.
  if (dilated(c)) return scalarMember(c);
  // The dispatchers' own four tests choose the tile; it is used only where it computes the layer exactly,
  // every other layer of these four tests takes the general member of the block it would have had.
  const bool tile = fitsMaxPool3x3S2(c);
  // The order matters: a multiple of 16 is also one of 8 and 4, so testing 4 first would hide the
  // wider members. 24 channels fail 16 and take the block of 8, 12 take the block of 4, and 10 go
  // to the scalar member.
  if (c.fp16 && c.fp16Arithmetic) {
    if (multipleOf(ch, 16)) return tile ? PoolingKernel::MaxPool3x3S2F16x16 : PoolingKernel::MaxPoolF16x16;
    if (multipleOf(ch, 8)) return tile ? PoolingKernel::MaxPool3x3S2F16x8 : PoolingKernel::MaxPoolF16x8;
    if (multipleOf(ch, 4)) return tile ? PoolingKernel::MaxPool3x3S2F16x4 : PoolingKernel::MaxPoolF16x4;
    return PoolingKernel::PoolScalarF16;
  }
  // Without half arithmetic there is no block of 16, so 32 channels take a Lane4 member. Multiples
  // of 4 only, such as 12, share the F16x4 members with the branch above.
  if (c.fp16) {
    if (multipleOf(ch, 8)) {
      return tile ? PoolingKernel::MaxPool3x3S2F16x8Lane4 : PoolingKernel::MaxPoolF16x8Lane4;
    }
    if (multipleOf(ch, 4)) return tile ? PoolingKernel::MaxPool3x3S2F16x4 : PoolingKernel::MaxPoolF16x4;
    return PoolingKernel::PoolScalarF16;
  }
  if (multipleOf(ch, 8)) return tile ? PoolingKernel::MaxPool3x3S2F32x8 : PoolingKernel::MaxPoolF32x8;
  if (multipleOf(ch, 4)) return tile ? PoolingKernel::MaxPool3x3S2F32x4 : PoolingKernel::MaxPoolF32x4;
  return PoolingKernel::PoolScalarF32;
}

PoolingKernel selectSimdPooling(const PoolingCase& c) {
  const int32_t ch = c.channels;
  switch (c.kind) {
    // Kernel size, stride and dilation are not consulted for a global average.
    case PoolKind::GlobalAverage:
      // Below 4 channels every global kernel hands the layer to the scalar member.
      if (ch < 4) return scalarMember(c);
      if (!c.fp16) return PoolingKernel::GlobalAvgPoolF32;
      return c.fp16Arithmetic ? PoolingKernel::GlobalAvgPoolF16 : PoolingKernel::GlobalAvgPoolF16Lane4;
    case PoolKind::Average:
      // Must come before the channel tests, which would otherwise give a dilated layer to a vector
      // member.
      if (dilated(c)) return scalarMember(c);
      if (c.fp16 && c.fp16Arithmetic) {
        if (multipleOf(ch, 16)) return PoolingKernel::AvgPoolF16x16;
        if (multipleOf(ch, 8)) return PoolingKernel::AvgPoolF16x8;
        if (multipleOf(ch, 4)) return PoolingKernel::AvgPoolF16x4;
        return PoolingKernel::PoolScalarF16;
      }
      if (c.fp16) {
        if (multipleOf(ch, 8)) return PoolingKernel::AvgPoolF16x8Lane4;
        if (multipleOf(ch, 4)) return PoolingKernel::AvgPoolF16x4;
        return PoolingKernel::PoolScalarF16;
      }
      if (multipleOf(ch, 8)) return PoolingKernel::AvgPoolF32x8;
      if (multipleOf(ch, 4)) return PoolingKernel::AvgPoolF32x4;
      return PoolingKernel::PoolScalarF32;
    case PoolKind::Max:
      return selectMaxPooling(c);
  }
  // Reached only if kind holds a value outside the enumeration, since each case above returns.
  return scalarMember(c);
}

PoolingKernel selectPoolingKernel(const PoolingCase& c) {
  const PoolingKernel arm = selectArmPooling(c);
  return arm != PoolingKernel::None ? arm : selectSimdPooling(c);
}

}  // namespace face_roi::pooling
