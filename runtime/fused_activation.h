// Fused activations: a producing layer's kernel may apply the activation attached to its output in its
// own store step, so the activation needs no pass of its own over the tensor.
//
// - Attaching: an in-place activation node joins its producer's postOps when it is built
//   (core::Activation), and the graph rewriting attaches an activation that is the only reader of its
//   input. Only postOps[0] is ever applied by a kernel; later entries always run themselves.
// - Applying: a kernel asks fusablePostOp for postOps[0], naming the activation class it recognises
//   (simd::Activation, which arm::Activation derives from) and the kinds its store step computes.
// - Recording: having applied it, the kernel marks the activation with markFused: convolution and
//   depthwise kernels mark it skipped, element-wise and vector-level pointwise kernels mark it
//   computedByProducer. The mark is set during the run, before the network reaches the activation, and
//   stays: in later runs the producer applies the activation again and the activation never runs.
// - Honouring: Net::run calls only layers for which runsItself holds, and the memory planner gives
//   the outputs of the others no buffer. Preparation passes over skipped layers only: one marked
//   computedByProducer is prepared like any other.
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"
#include "runtime/layer.h"

namespace face_roi {

// Bit of an activation kind in a kernel's set of supported kinds; 0 for a code outside 0..31.
constexpr uint32_t activationKindBit(int32_t kind) {
  return kind >= 0 && kind < 32 ? (uint32_t{1} << kind) : 0u;
}

// What the ARM-level convolution kernels compute in their stores: ReLU only.
constexpr uint32_t kArmFusableKinds = activationKindBit(ActivationKind::ReLU);
// What the vector-level kernels compute in their stores: ReLU, bounded ReLU (upper), leaky ReLU (slope).
constexpr uint32_t kSimdFusableKinds = activationKindBit(ActivationKind::ReLU) |
                                       activationKindBit(ActivationKind::BoundedReLU) |
                                       activationKindBit(ActivationKind::LeakyReLU);

enum class FusedMark {
  Skipped,             // convolution and depthwise kernels
  ComputedByProducer,  // element-wise kernels and the vector-level pointwise convolution kernels
};

// postOps[0] of the producer when it is an ActivationClass (by run-time type, so derived classes
// count) whose kind is in supportedKinds; else null. ActivationClass derives from core::Activation.
template <class ActivationClass>
ActivationClass* fusablePostOp(const Layer& producer, uint32_t supportedKinds) {
  if (producer.postOps.empty() || producer.postOps[0] == nullptr) return nullptr;
  auto* act = dynamic_cast<ActivationClass*>(producer.postOps[0]);
  if (act == nullptr || (activationKindBit(act->kind) & supportedKinds) == 0) return nullptr;
  return act;
}

// Records that a producer's kernel applied the activation.
inline void markFused(Layer* act, FusedMark mark) {
  if (act == nullptr) return;
  if (mark == FusedMark::Skipped) {
    act->skipped = true;
  } else {
    act->computedByProducer = true;
  }
}

// Whether the network calls this layer: neither removed nor applied by its producer's kernel.
inline bool runsItself(const Layer& layer) { return !layer.skipped && !layer.computedByProducer; }

}  // namespace face_roi
