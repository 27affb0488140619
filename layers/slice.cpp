/*
 * Copies a strided sub-block of a tensor's height, width and channels, or cuts its channels into
 * equal consecutive parts. A slice layer stores its ranges when built; reshape holds them to the
 * input, writes them back and sizes the output from them. forward picks a kernel by precision, and
 * the kernel reads the stored ranges and the output dims again, so reshape has to come before
 * forward. The kernels make their checks before the first write and return 0 on a mismatch.
 */
#include "layers/slice.h"

#include <arm_neon.h>

#include "layers/layer_factories.h"
#include "layers/layer_util.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {



int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Holds a range to an axis of `size` positions: a positive step keeps start and end in 0 .. size, a
// negative one start in 0 .. size - 1 and end in -1 .. start, so every position the range yields is
// inside the axis (an empty range stays empty).
void holdToAxis(SliceRange* r, int32_t size) {
  // start is held first because it is the lower bound for end: on an axis of 10, 12 .. 20 becomes
  // 10 .. 10 and 4 .. 2 becomes 4 .. 4, both empty.
  if (r->step > 0) {
    r->start = clamp(r->start, 0, size);
    r->end = clamp(r->end, r->start, size);
  } else if (r->start < 0 || size == 0) {
    // Counting down from before the axis keeps nothing.
    r->start = 0;
    r->end = 0;
  } else {
    r->start = clamp(r->start, 0, size - 1);
    // An end of -1 is a real bound here, one before position 0: on an axis of 10, 15 .. -5 becomes
    // 9 .. -1 and still keeps position 0. It is not taken for an unset range later, since reshape
    // tests only start, which leaves here at 0 or above.
    r->end = clamp(r->end, -1, r->start);
  }
}

// Whether the n positions of a range lie inside an axis of `size` positions.
bool inside(const SliceRange& r, int32_t n, int32_t size) {
  if (n <= 0) return true;
  if (r.step == 0) return false;
  const int64_t first = r.start;
  // Positions move in one direction, so the two ends decide for all of them: start 6, step -2 and
  // n 3 end at 6 + 2 * -2 = 2. The product is taken in 64 bits, where 32-bit factors cannot
  // overflow.
  const int64_t last = first + static_cast<int64_t>(n - 1) * r.step;
  return first >= 0 && first < size && last >= 0 && last < size;
}

// T is only the storage type; halves travel as uint16_t bits. kBlock matters only on the
// whole-pixel path, which hands it to copyValues.
template <typename T, size_t kBlock>
int sliceImpl(Layer* layer) {
  auto* sl = dynamic_cast<core::Slice*>(layer);
  if (sl == nullptr) return 0;
  Tensor* in = layers::input(*sl, 0);
  Tensor* out = layers::output(*sl, 0);
  if (in == nullptr || out == nullptr) return 0;
  const int32_t hin = in->dims[1], win = in->dims[2], cin = in->dims[3];
  const int32_t hout = out->dims[1], wout = out->dims[2], cout = out->dims[3];
  // An empty output counts as done, before the ranges or the data pointers are looked at.
  if (hout <= 0 || wout <= 0 || cout <= 0) return 1;
  const SliceRange& rh = sl->ranges[1];
  const SliceRange& rw = sl->ranges[2];
  const SliceRange& rc = sl->ranges[3];
  // The ranges are read as stored: refuse any that would read outside the input.
  if (!inside(rh, hout, hin) || !inside(rw, wout, win) || !inside(rc, cout, cin)) return 0;
  const T* src = layers::plainData<T>(in);
  T* dst = layers::plainData<T>(out);
  const size_t outCount = static_cast<size_t>(hout) * wout * cout;
  if (src == nullptr || dst == nullptr || layers::capacity(*in, layers::slotOf<T>()) < static_cast<size_t>(hin) * win * cin ||
      layers::capacity(*out, layers::slotOf<T>()) < outCount) {
    return 0;
  }
  // rh.start and rw.start are not read on this path: a step-1 range of hin positions that passed
  // inside() can only start at 0, and the same holds for win.
  if (hout == hin && wout == win && rh.step == 1 && rw.step == 1 && rc.step == 1) {
    // Whole pixels, one contiguous channel run each. (Equal sizes with a reversing step are not whole
    // pixels in order, so the steps are tested too.)
    const size_t pixels = static_cast<size_t>(hin) * win;
    for (size_t p = 0; p < pixels; ++p) {
      layers::copyValues<T, kBlock>(dst + p * cout, src + p * cin + rc.start, static_cast<size_t>(cout));
    }
    return 1;
  }
  T* o = dst;
  for (int32_t h = 0; h < hout; ++h) {
    // inside() has accepted the first and last position, so these 32-bit sums stay within the axis
    // and are never negative when cast to size_t.
    const size_t row = static_cast<size_t>(rh.start + h * rh.step) * win;
    for (int32_t w = 0; w < wout; ++w) {
      const T* px = src + (row + static_cast<size_t>(rw.start + w * rw.step)) * cin;
      for (int32_t c = 0; c < cout; ++c) *o++ = px[rc.start + c * rc.step];
    }
  }
  return 1;
}

template <typename T>
void splitThreePlanes(const T* in, T* a, T* b, T* c, size_t pixels);

// Each vector step loads 4 pixels (12 floats) and puts each channel in a register of its own. With
// 10 pixels, two steps cover 8 and the second loop takes the last 2.
template <>
void splitThreePlanes<float>(const float* in, float* a, float* b, float* c, size_t pixels) {
  size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    float32x4x3_t v = vld3q_f32(in + 3 * p);
    vst1q_f32(a + p, v.val[0]);
    vst1q_f32(b + p, v.val[1]);
    vst1q_f32(c + p, v.val[2]);
  }
  for (; p < pixels; ++p) {
    a[p] = in[3 * p];
    b[p] = in[3 * p + 1];
    c[p] = in[3 * p + 2];
  }
}

// The same split with 8 pixels per step: 19 pixels take two steps and 3 single ones.
template <>
void splitThreePlanes<uint16_t>(const uint16_t* in, uint16_t* a, uint16_t* b, uint16_t* c, size_t pixels) {
  size_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    uint16x8x3_t v = vld3q_u16(in + 3 * p);
    vst1q_u16(a + p, v.val[0]);
    vst1q_u16(b + p, v.val[1]);
    vst1q_u16(c + p, v.val[2]);
  }
  for (; p < pixels; ++p) {
    a[p] = in[3 * p];
    b[p] = in[3 * p + 1];
    c[p] = in[3 * p + 2];
  }
}

template <typename T, size_t kBlock>
int splitImpl(Layer* layer) {
  auto* sp = dynamic_cast<core::Split*>(layer);
  if (sp == nullptr) return 0;
  Tensor* in = layers::input(*sp, 0);
  const size_t k = sp->outputs.size();
  if (in == nullptr) return 0;
  if (k == 0) return 1;
  Tensor* first = sp->outputs[0];
  if (first == nullptr) return 0;
  // The first output sets the channel and pixel counts used for all of them. Input channels beyond
  // k * cout are not copied: with cin 7 and three outputs of 2, channel 6 goes nowhere.
  const size_t cout = layers::dimOr0(first->dims[3]);
  const size_t cin = layers::dimOr0(in->dims[3]);
  const size_t pixels = layers::pixels(*first);
  if (pixels == 0 || cout == 0) return 1;
  // Every output takes cout consecutive channels; together they must lie inside the input's.
  if (k * cout > cin || layers::pixels(*in) < pixels) return 0;
  const T* src = layers::plainData<T>(in);
  if (src == nullptr || layers::capacity(*in, layers::slotOf<T>()) < pixels * cin) return 0;
  layers::PointerTable<T*> dst(k);
  // Every output is checked before the first copy, so a bad last output cannot leave the earlier
  // ones already overwritten.
  for (size_t i = 0; i < k; ++i) {
    Tensor* o = sp->outputs[i];
    if (o == nullptr || layers::dimOr0(o->dims[3]) != cout) return 0;
    dst[i] = layers::plainData<T>(o);
    if (dst[i] == nullptr || layers::capacity(*o, layers::slotOf<T>()) < pixels * cout) return 0;
  }
  // The three-way load expects pixels packed as exactly three values, hence the test on cin: with
  // cin 4 the second pixel would be read one value too early.
  if (k == 3 && cout == 1 && cin == 3) {
    splitThreePlanes<T>(src, dst[0], dst[1], dst[2], pixels);
  } else if (k == 2) {
    for (size_t p = 0; p < pixels; ++p) {
      layers::copyValues<T, kBlock>(dst[0] + p * cout, src + p * cin, cout);
      layers::copyValues<T, kBlock>(dst[1] + p * cout, src + p * cin + cout, cout);
    }
  } else {
    // Output i takes channels i * cout up to (i + 1) * cout; with cout 4, output 2 gets channels 8
    // .. 11.
    for (size_t i = 0; i < k; ++i) {
      for (size_t p = 0; p < pixels; ++p) {
        layers::copyValues<T, kBlock>(dst[i] + p * cout, src + p * cin + i * cout, cout);
      }
    }
  }
  return 1;
}

}  // namespace

namespace core {

Slice::Slice(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, -1, 1, true);
  if (node == nullptr) return;
  for (int g = 0; g < 4; ++g) {
    const int32_t* p = node->params + 4 * g;
    // The axis is compared as unsigned below, so a negative one turns into a large value and is
    // skipped too, which keeps the index into ranges within bounds.
    const int32_t start = p[0], end = p[1], axis = p[2], step = p[3];
    // Spare groups of the model are all zero and fail on the step.
    if (start == -1 || end == -1 || static_cast<uint32_t>(axis) > 3u || step == 0) continue;
    ranges[axis] = SliceRange{start, end, step};
  }
}

bool Slice::reshape() {
  Tensor* in = layers::input(*this, 0);
  Tensor* out = layers::output(*this, 0);
  if (in == nullptr || out == nullptr) return false;
  // N is taken from the input as it is; a range stored for axis 0 has no effect.
  int32_t n[4] = {in->dims[0], 0, 0, 0};
  for (int axis = 1; axis < 4; ++axis) {
    SliceRange& r = ranges[axis];
    const int32_t size = in->dims[axis] > 0 ? in->dims[axis] : 0;
    if (r.start == -1) r = SliceRange{0, size, 1};
    // Guards the division below. The constructor never stores a step of 0, but ranges is a public
    // field.
    if (r.step == 0) return false;
    holdToAxis(&r, size);
    // After holdToAxis the difference is zero or has the sign of step, so the count is never
    // negative: 5 .. -1 by -2 gives 3 (positions 5, 3, 1), and 0 .. 8 by 3 gives 2 (positions 0
    // and 3).
    n[axis] = (r.end - r.start) / r.step;
  }
  return assignShape(out, n[0], n[1], n[2], n[3], in->format);
}

Split::Split(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, 1, -1, true);
}

bool Split::reshape() {
  Tensor* in = layers::input(*this, 0);
  const int32_t k = static_cast<int32_t>(outputs.size());
  if (k < 1) return true;
  if (in == nullptr) return false;
  bool ok = true;
  for (Tensor* o : outputs) {
    if (o == nullptr) return false;
    // assignShape stands to the left of && so that it still runs for the remaining outputs after
    // one has failed.
    ok = assignShape(o, in->dims[0], in->dims[1], in->dims[2], in->dims[3] / k, in->format) && ok;
  }
  return ok;
}

}  // namespace core

namespace simd {

int sliceF32(Layer* layer) { return sliceImpl<float, 4>(layer); }
int sliceF16(Layer* layer) { return sliceImpl<uint16_t, 8>(layer); }
int sliceF16Lane4(Layer* layer) { return sliceImpl<uint16_t, 4>(layer); }
int splitF32(Layer* layer) { return splitImpl<float, 8>(layer); }
int splitF16(Layer* layer) { return splitImpl<uint16_t, 16>(layer); }

int Slice::forward(core::RunEnv* env) {
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  if (env == nullptr || !env->fp16) return sliceF32(this);
  Tensor* out = layers::output(*this, 0);
  // A null output is not wide and goes to sliceF16Lane4, whose own check returns 0.
  const bool wide = out != nullptr && out->dims[3] % 8 == 0;
  return fp16Arithmetic && wide ? sliceF16(this) : sliceF16Lane4(this);
}

int Split::forward(core::RunEnv* env) {
  return env != nullptr && env->fp16 ? splitF16(this) : splitF32(this);
}

}  // namespace simd

Layer* createSimdSlice(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::Slice(node, tensors, constants);
}

Layer* createSimdSplit(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::Split(node, tensors, constants);
}

}  // namespace face_roi
