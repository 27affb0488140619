#include "layers/binary_op.h"

#include <algorithm>

#include "layers/activation.h"
#include "layers/binary_op_kernels.h"
#include "layers/layer_factories.h"
#include "layers/layer_util.h"
#include "runtime/cpu_info.h"
#include "runtime/fused_activation.h"

namespace face_roi {
namespace {

namespace raw = simd::raw;
using layers::count;

enum class Case { Same, Pixel, Channel, Broadcast };

// What every case kernel starts with: the three buffers of the run precision (missing ones made
// zero-filled), the operation code, and the fusion test on the additive path.
template <typename E>
struct Context {
  core::BinaryOp* layer = nullptr;
  Tensor* a = nullptr;
  Tensor* b = nullptr;
  Tensor* out = nullptr;
  E* pa = nullptr;
  E* pb = nullptr;
  E* po = nullptr;
  raw::BinaryArgs args;
};

// The layer as a BinaryOp, or null. The public case kernels take any layer and check it; the layer's
// own forward knows what it is and skips the check (a dynamic_cast costs more than a small layer's
// arithmetic).
core::BinaryOp* asBinaryOp(Layer* layer) { return dynamic_cast<core::BinaryOp*>(layer); }

template <typename E>
bool begin(core::BinaryOp* op, int slot, Case kind, Context<E>* ctx) {
  if (op == nullptr || op->inputs.size() < 2) return false;
  ctx->layer = op;
  ctx->a = op->inputs[0];
  ctx->b = op->inputs[1];
  ctx->out = layers::output(*op, 0);
  if (ctx->a == nullptr || ctx->b == nullptr || ctx->out == nullptr) return false;
  ctx->pa = layers::rawBuffer<E>(ctx->a, slot);
  ctx->pb = layers::rawBuffer<E>(ctx->b, slot);
  ctx->po = layers::rawBuffer<E>(ctx->out, slot);
  if (ctx->pa == nullptr || ctx->pb == nullptr || ctx->po == nullptr) return false;

  if (op->op < BinaryOpType::Add || op->op > BinaryOpType::Div) return false;
  // Subtraction has no per-channel form; refused before anything is marked.
  if (kind == Case::Channel && op->op == BinaryOpType::Sub) return false;
  ctx->args.op = op->op;

  const bool additive = op->op == BinaryOpType::Add || op->op == BinaryOpType::Sub;
  if (!additive) return true;  // Mul and Div never fuse: an attached activation runs itself
  if (auto* act = fusablePostOp<simd::Activation>(*op, kSimdFusableKinds)) {
    markFused(act, FusedMark::ComputedByProducer);
    ctx->args.post = {act->kind, act->upper, act->slope};
  } else if (kind == Case::Same && op->activation == 1) {
    // The layer's own ReLU, only when nothing is fused, in the block loop and the remainder alike.
    ctx->args.post.kind = ActivationKind::ReLU;
  }
  return true;
}


template <typename E, typename Kernel>
int runSame(core::BinaryOp* layer, int slot, Kernel kernel) {
  Context<E> ctx;
  if (!begin(layer, slot, Case::Same, &ctx)) return 0;
  const size_t n = std::min({count(*ctx.a), layers::capacity(*ctx.a, slot), layers::capacity(*ctx.b, slot),
                             layers::capacity(*ctx.out, slot)});
  kernel(ctx.pa, ctx.pb, ctx.po, n, ctx.args);
  return 1;
}

// One input holds one value per pixel. Used only when that input has exactly one channel: with any
// other channel counts the single-value reads would run past it (the selector sends such layers to
// the general broadcast).
template <typename E, typename Kernel>
int runPixel(core::BinaryOp* layer, int slot, Kernel kernel) {
  Context<E> ctx;
  if (!begin(layer, slot, Case::Pixel, &ctx)) return 0;
  const bool pixFirst = ctx.a->dims[3] == 1;
  const Tensor* pix = pixFirst ? ctx.a : ctx.b;
  const Tensor* full = pixFirst ? ctx.b : ctx.a;
  const size_t pixels = layers::pixels(*ctx.out);
  const size_t c = layers::dimOr0(ctx.out->dims[3]);
  if (pixels == 0) return 1;
  if (pix->dims[3] != 1 || layers::dimOr0(full->dims[3]) != c || layers::capacity(*pix, slot) < pixels ||
      layers::capacity(*full, slot) < pixels * c || layers::capacity(*ctx.out, slot) < pixels * c) {
    return 0;
  }
  kernel(pixFirst ? ctx.pa : ctx.pb, pixFirst ? ctx.pb : ctx.pa, ctx.po, pixels, c, pixFirst, ctx.args);
  return 1;
}

template <typename E, typename Kernel>
int runChannel(core::BinaryOp* layer, int slot, Kernel kernel) {
  Context<E> ctx;
  if (!begin(layer, slot, Case::Channel, &ctx)) return 0;
  const bool vecFirst = ctx.a->dims[1] == 1 && ctx.a->dims[2] == 1;
  const Tensor* vec = vecFirst ? ctx.a : ctx.b;
  const Tensor* full = vecFirst ? ctx.b : ctx.a;
  const size_t pixels = layers::pixels(*ctx.out);
  const size_t c = layers::dimOr0(ctx.out->dims[3]);
  if (pixels == 0) return 1;
  if (layers::capacity(*vec, slot) < c || layers::capacity(*full, slot) < pixels * c || layers::capacity(*ctx.out, slot) < pixels * c) return 0;
  kernel(vecFirst ? ctx.pa : ctx.pb, vecFirst ? ctx.pb : ctx.pa, ctx.po, pixels, c, vecFirst, ctx.args);
  return 1;
}

raw::Extent3 extentOf(const Tensor& t) { return {t.dims[1], t.dims[2], t.dims[3]}; }

size_t volume(raw::Extent3 e) { return layers::dimOr0(e.h) * layers::dimOr0(e.w) * layers::dimOr0(e.c); }

template <typename E, typename Kernel>
int runBroadcast(core::BinaryOp* layer, int slot, Kernel kernel) {
  Context<E> ctx;
  if (!begin(layer, slot, Case::Broadcast, &ctx)) return 0;
  const raw::Extent3 ea = extentOf(*ctx.a), eb = extentOf(*ctx.b), eo = extentOf(*ctx.out);
  if (eo.h < 1 || eo.w < 1 || eo.c < 1) return 1;
  // An empty input has no last position to clamp to.
  if (volume(ea) == 0 || volume(eb) == 0) return 0;
  if (layers::capacity(*ctx.a, slot) < volume(ea) || layers::capacity(*ctx.b, slot) < volume(eb) || layers::capacity(*ctx.out, slot) < volume(eo)) return 0;
  kernel(ctx.pa, ea, ctx.pb, eb, ctx.po, eo, ctx.args);
  return 1;
}

Case selectCase(const Layer* layer) {
  if (layer->inputs.size() < 2 || layer->inputs[0] == nullptr || layer->inputs[1] == nullptr) {
    return Case::Same;  // the case kernel reports the missing input
  }
  const int32_t* d0 = layer->inputs[0]->dims;
  const int32_t* d1 = layer->inputs[1]->dims;
  const bool sameC = d0[3] == d1[3];
  const bool sameHW = d0[1] == d1[1] && d0[2] == d1[2];
  if (sameC && sameHW) return Case::Same;
  if (sameC && ((d0[1] == 1 && d0[2] == 1) || (d1[1] == 1 && d1[2] == 1))) return Case::Channel;
  if (sameHW && (d0[3] == 1 || d1[3] == 1)) return Case::Pixel;
  return Case::Broadcast;
}

// One build's four case kernels.
template <typename E, int kSlot, auto kSame, auto kPixel, auto kChannel, auto kBroadcast>
struct Build {
  static int same(core::BinaryOp* op) { return runSame<E>(op, kSlot, kSame); }
  static int pixel(core::BinaryOp* op) { return runPixel<E>(op, kSlot, kPixel); }
  static int channel(core::BinaryOp* op) { return runChannel<E>(op, kSlot, kChannel); }
  // The three fp32 builds share one element-by-element loop, as do the two half builds.
  static int broadcast(core::BinaryOp* op) { return runBroadcast<E>(op, kSlot, kBroadcast); }
};
using F32x12 = Build<float, kDataFp32, raw::binarySameF32x12, raw::binaryPixelF32x12, raw::binaryChannelF32x12,
                     raw::binaryBroadcastF32>;
using F32x8 = Build<float, kDataFp32, raw::binarySameF32x8, raw::binaryPixelF32x8, raw::binaryChannelF32x8,
                    raw::binaryBroadcastF32>;
using F32x4 = Build<float, kDataFp32, raw::binarySameF32x4, raw::binaryPixelF32x4, raw::binaryChannelF32x4,
                    raw::binaryBroadcastF32>;
using F16x8 = Build<uint16_t, kDataFp16, raw::binarySameF16, raw::binaryPixelF16, raw::binaryChannelF16,
                    raw::binaryBroadcastF16>;
using F16x4 = Build<uint16_t, kDataFp16, raw::binarySameF16Lane4, raw::binaryPixelF16Lane4,
                    raw::binaryChannelF16Lane4, raw::binaryBroadcastF16>;

template <class B>
int dispatch(core::BinaryOp* op) {
  if (op == nullptr) return 0;
  switch (selectCase(op)) {
    case Case::Same: return B::same(op);
    case Case::Channel: return B::channel(op);
    case Case::Pixel: return B::pixel(op);
    default: return B::broadcast(op);
  }
}

}  // namespace

namespace ref {

int BinaryOp::forward(core::RunEnv*) {
  // Quantised element-wise arithmetic is not built: no layer of this system is quantised.
  return 0;
}

}  // namespace ref

namespace simd {

int binaryOpSameF32x12(Layer* l) { return F32x12::same(asBinaryOp(l)); }
int binaryOpSameF32x8(Layer* l) { return F32x8::same(asBinaryOp(l)); }
int binaryOpSameF32x4(Layer* l) { return F32x4::same(asBinaryOp(l)); }
int binaryOpSameF16(Layer* l) { return F16x8::same(asBinaryOp(l)); }
int binaryOpSameF16Lane4(Layer* l) { return F16x4::same(asBinaryOp(l)); }

int binaryOpPixelF32x12(Layer* l) { return F32x12::pixel(asBinaryOp(l)); }
int binaryOpPixelF32x8(Layer* l) { return F32x8::pixel(asBinaryOp(l)); }
int binaryOpPixelF32x4(Layer* l) { return F32x4::pixel(asBinaryOp(l)); }
int binaryOpPixelF16(Layer* l) { return F16x8::pixel(asBinaryOp(l)); }
int binaryOpPixelF16Lane4(Layer* l) { return F16x4::pixel(asBinaryOp(l)); }

int binaryOpChannelF32x12(Layer* l) { return F32x12::channel(asBinaryOp(l)); }
int binaryOpChannelF32x8(Layer* l) { return F32x8::channel(asBinaryOp(l)); }
int binaryOpChannelF32x4(Layer* l) { return F32x4::channel(asBinaryOp(l)); }
int binaryOpChannelF16(Layer* l) { return F16x8::channel(asBinaryOp(l)); }
int binaryOpChannelF16Lane4(Layer* l) { return F16x4::channel(asBinaryOp(l)); }

int binaryOpBroadcastF32x12(Layer* l) { return F32x12::broadcast(asBinaryOp(l)); }
int binaryOpBroadcastF32x8(Layer* l) { return F32x8::broadcast(asBinaryOp(l)); }
int binaryOpBroadcastF32x4(Layer* l) { return F32x4::broadcast(asBinaryOp(l)); }
int binaryOpBroadcastF16(Layer* l) { return F16x8::broadcast(asBinaryOp(l)); }
int binaryOpBroadcastF16Lane4(Layer* l) { return F16x4::broadcast(asBinaryOp(l)); }

int dispatchBinaryOpF32x12(Layer* l) { return dispatch<F32x12>(asBinaryOp(l)); }
int dispatchBinaryOpF32x8(Layer* l) { return dispatch<F32x8>(asBinaryOp(l)); }
int dispatchBinaryOpF32x4(Layer* l) { return dispatch<F32x4>(asBinaryOp(l)); }
int dispatchBinaryOpF16(Layer* l) { return dispatch<F16x8>(asBinaryOp(l)); }
int dispatchBinaryOpF16Lane4(Layer* l) { return dispatch<F16x4>(asBinaryOp(l)); }

int BinaryOp::forward(core::RunEnv* env) {
  if (quantMode != 0) return ref::BinaryOp::forward(env);
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  Tensor* out = layers::output(*this, 0);
  if (out == nullptr) return 0;
  const int32_t c = out->dims[3];
  if (env != nullptr && env->fp16) {
    return fp16Arithmetic && c % 8 == 0 ? dispatch<F16x8>(this) : dispatch<F16x4>(this);
  }
  if (c % 12 == 0) return dispatch<F32x12>(this);
  if (c % 8 == 0) return dispatch<F32x8>(this);
  return dispatch<F32x4>(this);
}

}  // namespace simd

Layer* createSimdBinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::BinaryOp(node, tensors, constants);
}

}  // namespace face_roi
