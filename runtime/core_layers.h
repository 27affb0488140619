// Core layer classes: each reads its parameters from the node record and infers its output shapes.
// The implementation levels (simd, arm, ref) derive from them and add forward; every core class but
// Reshape is abstract.
//
// Node parameter words, by class:
//   Activation      0 kind; float 16: upper = slope = low = alpha; float 17: high = beta;
//                   first weight: PReLU slopes
//   BinaryOp        0 op (unless the type name decides it), 1 activation
//   Concat          0 axis (below 2: the channel axis 3)
//   Conv, Pooling   0-1 kernel width, height; 2-5 pads left, right, top, bottom; 6-7 strides width,
//                   height; 8-9 dilations width, height (below 1: 1)
//   Reshape         0-3 target dims
//   ShuffleSplit2   0 group
// Fields ending in W apply to the width axis (dims[2]), those ending in H to the height axis (dims[1]).
#pragma once

#include <cstdint>

#include "runtime/layer.h"

namespace face_roi {

// Activation codes; any other value makes an activation copy its input.
enum ActivationKind : int32_t {
  ReLU = 1,
  BoundedReLU = 2,
  PReLU = 3,
  Tanh = 4,
  Sigmoid = 5,
  LeakyReLU = 6,
  Swish = 7,
  HardSigmoid = 8,
  HardSwish = 9,
  Clip = 10,
};

// Element-wise operations.
enum BinaryOpType : int32_t {
  Add = 0,
  Sub = 1,
  Mul = 2,
  Div = 3,
};

// Name of the constant that convolutions without a bias weight read as their bias. The network creates
// it and makes it as long as its convolutions need (runtime/net.h).
inline constexpr char kZeroTensorName[] = "__dummy_zero_tensor__";

// Makes the zero tensor hold at least count zeros (fp32, and fp16 when it has an fp16 copy), with
// dims 1 x 1 x 1 x length. False when count is out of range or the memory cannot be allocated.
bool ensureZeroTensor(Tensor* zero, int64_t count);

namespace core {

class Activation : public Layer {
 public:
  // An activation whose input and output are the same tensor runs in place: it joins the post-op list
  // of the tensor's producer and is neither consumer nor producer of the tensor. One without a
  // producer (the graph input) has nothing to attach to and runs on its own, as a reader of the tensor.
  Activation(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

  int32_t kind = 0;
  float upper = 0.0f;  // bounded ReLU
  float slope = 0.0f;  // leaky ReLU
  float low = 0.0f;    // clip
  float high = 0.0f;   // clip
  float alpha = 0.0f;  // hard sigmoid
  float beta = 0.0f;   // hard sigmoid
  Tensor* slopes = nullptr;  // PReLU, per channel
};

class BinaryOp : public Layer {
 public:
  BinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Broadcast: output 0 takes input 0's n and the larger of the two inputs' h, w and c, with input 0's
  // format. False without two inputs.
  bool reshape() override;

  int32_t op = 0;          // BinaryOpType
  int32_t activation = 0;  // 1: the same-shape kernels apply ReLU to Add and Sub results
};

class Concat : public Layer {
 public:
  Concat(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Axis 3 sums the inputs' channels, axis 2 their widths; other dims from input 0. False for any
  // other axis (the output is then left as it was) and for a layer without inputs.
  bool reshape() override;

  int32_t axis = 3;
};

class Conv : public Layer {
 public:
  Conv(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Frees the scratch buffers that only quantised layers would allocate (they stay null here), so
  // that the derived levels need not.
  ~Conv() override;
  // Output {n, out_h, out_w, O}, flops and signature. False (output untouched) for a stride below 1,
  // a missing input or weight, an output extent below 0, or a bias shorter than the output channels.
  bool reshape() override;
  bool prepare(core::RunEnv* env) override;

  int32_t kernelW = 0;
  int32_t kernelH = 0;
  int32_t padLeft = 0;
  int32_t padRight = 0;
  int32_t padTop = 0;
  int32_t padBottom = 0;
  int32_t strideW = 0;
  int32_t strideH = 0;
  int32_t dilationW = 1;
  int32_t dilationH = 1;
  Tensor* weight = nullptr;  // dims O, KH, KW, I per group; stored channel-major
  Tensor* bias = nullptr;    // dims 1, 1, 1, O; the network's zero tensor when the node has none
  bool dequantisedOutput = false;
  void* scratch[4] = {nullptr, nullptr, nullptr, nullptr};  // quantised layers only
};

class Pooling : public Layer {
 public:
  Pooling(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Output {n, out_h, out_w, c}. A "GlobalAveragePool" first makes its kernel the whole input (and
  // stores that in its fields). False for a stride below 1, a missing input or an output extent
  // below 0.
  bool reshape() override;

  int32_t kernelW = 0;
  int32_t kernelH = 0;
  int32_t padLeft = 0;
  int32_t padRight = 0;
  int32_t padTop = 0;
  int32_t padBottom = 0;
  int32_t strideW = 0;
  int32_t strideH = 0;
  int32_t dilationW = 1;
  int32_t dilationH = 1;
};

class Reshape : public Layer {
 public:
  Reshape(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  ~Reshape() override;
  // target[0] becomes input 0's n; one entry of 0 or less is inferred from input 0's element count.
  // False (output untouched) with two or more such entries, without input, or when the target holds
  // more elements than the input (the alias would read past its buffer).
  bool reshape() override;
  // Makes output 0 an alias of input 0's buffer of the run precision: no copy, the output borrows it.
  int forward(core::RunEnv* env) override;

  int32_t target[4] = {1, 1, 1, 1};
};

class ShuffleSplit2 : public Layer {
 public:
  ShuffleSplit2(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Two outputs: each input 0's shape. Any other number: output 0 with twice input 0's channels.
  bool reshape() override;

  int32_t group = 1;
};

}  // namespace core
}  // namespace face_roi
