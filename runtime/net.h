// One loaded network: its layers in execution order, its two tensor maps and the run environment it was
// built for. Prepared once (constants in the run precision, shapes, shared activation memory), then run
// any number of times, layer by layer, on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/layer.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi {

class Net {
 public:
  // Takes ownership of env. Creates the constant "__dummy_zero_tensor__": 1 x 1 x 1 x 1024 fp32 zeros,
  // the bias of convolutions without one (grown when a convolution has more output channels).
  explicit Net(core::RunEnv* env);
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Virtual slots, in this order.

  // Deletes the layers, then the activation map, then the constant map, then the run environment.
  virtual ~Net();
  // One inference over the current graph input: the forward of every layer that runs itself, in list
  // order. A failing layer does not stop the loop; the result is then false. arg goes to the run
  // environment's finishRun hook only. Prints "Not ready to run!" and returns false unless the first
  // prepare succeeded.
  virtual bool run(void* arg);
  // Works once: converts the constants to the run precision, sizes the shared zero bias, prepares
  // every layer that is not skipped (shapes, memory estimate), plans the activation memory. Null maps
  // mean the network's own. A layer whose shape inference or preparation fails makes the result false
  // and leaves the network unready. Every later call returns true at once, whatever the first one gave.
  virtual bool prepare(TensorMap* constants = nullptr, TensorMap* tensors = nullptr);
  // Deletes every layer and empties both maps (the zero constant too); flags, names and the run
  // environment stay.
  virtual bool clear();
  virtual bool reserved1();
  virtual void reserved2();

  // Appends a layer (the network owns it from now on) with its list position as index. False, and
  // nothing appended, for null.
  bool addLayer(Layer* layer);
  // The first layer with exactly this name; its list position goes to position when not null.
  Layer* findLayer(const std::string& name, int* position);
  // Dumps the layer's outputs when the dump option is on, quiet is clear and the layer is named in
  // dumpNames: a header line per output, a line naming the layout of the data written raw into
  // "dump_node.bin", and rows dumpRowBegin to dumpRowEnd - 1 of its channel-major copy. The outputs
  // themselves are only read.
  void dumpLayer(Layer* layer, const std::string& label);

  // --- fields, in this order ---

  bool profile = false;  // time every layer (diagnostic; set the field to switch it on)
  bool dump = false;     // dump the outputs of the layers named in dumpNames (diagnostic)
  bool ready = false;    // the preparation succeeded
  bool prepared = false; // the preparation has been done, successfully or not
  uint64_t totalFlops = 0;
  uint64_t totalMemoryBytes = 0;
  core::RunEnv* env = nullptr;  // owned
  int32_t labelMask = 7;        // bit 0 name, bit 1 ":" type, bit 2 "_" signature
  int32_t dumpRowBegin = 0;
  int32_t dumpRowEnd = 1;
  std::vector<std::string> dumpNames;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  std::vector<Layer*> layers;  // execution order, owned
  TensorMap tensors;           // activations, graph input and outputs
  TensorMap constants;         // embedded constants and the zero tensor

 private:
  std::string labelOf(const Layer& layer) const;
};

}  // namespace face_roi
