// Shared activation memory. Run once by Net::prepare after every layer has its shapes: numbers the
// layers that run, finds for every planned tensor the interval of layer numbers during which it holds
// data, lets equally sized tensors with disjoint intervals share one block, packs smaller blocks into
// larger ones at 64-byte offsets, and points every member of a block into one buffer that the block's
// owner (its smallest member name) allocates and frees. Tensors that are not planned get buffers of
// their own on first use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/layer.h"
#include "runtime/tensor.h"

namespace face_roi {

class Net;

struct TensorLifetime {
  int64_t bytes = 0;  // element count times the element size of the run precision
  int32_t first = 0;  // number of the producing layer
  int32_t last = 0;   // highest number of a reading layer; never below first
};

struct MemoryBlock {
  int32_t first = 0;  // hull of the members' intervals
  int32_t last = 0;
  int64_t bytes = 0;
  std::string name;                         // the member that owns the buffer
  std::map<std::string, int64_t> members;   // tensor name -> byte offset (a multiple of 64)
};

class MemoryPlanner {
 public:
  MemoryPlanner(Net* net, bool fp16);

  // False without a network, or when a block's buffer cannot be allocated (its members then keep
  // buffers of their own). Otherwise numbers the runnable layers, then computes lifetimes, groups,
  // packs and binds.
  bool plan();

  // Layers whose outputs get no planned buffer: skipped, applied by their producer, or a "Reshape"
  // (its output borrows its input's buffer).
  static bool needsNoBuffer(const Layer* layer);

  void computeLifetimes(Net* net);
  void groupBlocks();
  void packBlocks();
  bool bindBlocks(Net* net);
  void clear();

  // --- fields, in this order ---

  std::map<std::string, TensorLifetime> lifetimes;
  std::vector<MemoryBlock> blocks;
  Net* net = nullptr;
  bool fp16 = false;

 private:
  // The tensors behind the lifetimes' names, as the layers name them.
  std::map<std::string, Tensor*> planned_;
};

}  // namespace face_roi
