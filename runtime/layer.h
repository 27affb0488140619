// The abstract base of every layer: type and name from the node record, the tensor links, the
// activations attached to the layer's output, and the flags that the graph rewriting and the kernels
// set. Concrete layers are always made by a registered factory; the core classes (core_layers.h) add
// the parameters and shape rules, the implementation levels add forward.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/model_records.h"
#include "runtime/tensor.h"

namespace face_roi {

namespace core {
class RunEnv;  // runtime/run_env.h
}  // namespace core

class Layer {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Virtual slots, in this order.

  // Frees the layer's own lists and strings; tensors and post-op layers belong to the network.
  virtual ~Layer();
  // Shape inference for the outputs. The default gives output 0 input 0's dims and format; false when
  // the layer lacks either tensor or the shape is invalid.
  virtual bool reshape();
  // Adds the bytes of every output in the given precision to memoryBytes (it accumulates).
  virtual bool estimateMemory(bool fp16);
  // Computes the outputs; 1 on success.
  virtual int forward(core::RunEnv* env) = 0;
  // reshape, then estimateMemory in the run precision. Their results are deliberately not examined:
  // preparation goes on for every layer and reports success.
  virtual bool prepare(core::RunEnv* env);

  // Fills type, name, inputs, outputs and weights from the node. numInputs -1 takes every io name but
  // the last numOutputs as inputs. Inputs found in constants are taken from there, every other name
  // (outputs always) from tensors, inserted when missing. With link the layer becomes a consumer of
  // each input and the producer of each output.
  void init(const NodeDef* node, TensorMap* tensors, TensorMap* constants, int numInputs,
            int numOutputs, bool link);

  // Replace the first occurrence of old; false when old is not in the list. Producer and consumer
  // links are left to the caller.
  bool replaceInput(Tensor* old, Tensor* repl);
  bool replaceOutput(Tensor* old, Tensor* repl);

  // Attaches an activation that runs in place on this layer's output (once only).
  void addPostOp(Layer* act);

  // --- fields, in this order ---

  std::vector<Layer*> postOps;      // attached activations, first one may be applied by a kernel
  bool computedByProducer = false;  // a producer's kernel applies this activation itself
  int32_t quantMode = 0;            // always 0: floating-point layers only
  bool rewritten = false;           // changed by the graph rewriting
  bool skipped = false;             // removed by the rewriting, or applied by its producer's kernel
  int32_t index = 0;                // node number, then list position, then run number (planner)
  uint64_t flops = 0;               // operation count estimate (convolutions)
  uint64_t memoryBytes = 0;         // bytes of the outputs, accumulated by estimateMemory
  std::string type;                 // registry key, e.g. "Conv"
  std::string name = "Unknown";
  std::string signature;            // short shape text of convolutions, pooling and reshapes
  std::vector<Tensor*> inputs;
  std::vector<Tensor*> outputs;
  std::vector<Tensor*> weights;
  std::vector<Tensor*> quantTensors[6];  // quantisation parameters; empty in this system
};

// Number of leading weight names of the node that are non-null, non-empty and present in constants;
// counting stops at the first one that is not (and at 8).
int countWeights(const NodeDef* node, const TensorMap& constants);

// Stores a shape in a tensor: dims, format and the size, the product of the dims. Refuses (false,
// tensor untouched) a negative dim or a product that does not fit the 32-bit size field, so that no
// later allocation or loop runs on a wrapped count.
bool assignShape(Tensor* tensor, int32_t n, int32_t h, int32_t w, int32_t c, TensorFormat format);

}  // namespace face_roi
