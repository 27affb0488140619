// Plain records of the compiled-in model: one TensorDef per constant tensor and one NodeDef per layer.
//
// The tables are arrays of these records in the library's read-only data, read in place, so the
// field order, widths and offsets below are a binary format: the generated tables and every reader
// depend on them, hence the static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/bit_cast.h"

namespace face_roi {

// One constant tensor of the model (weights, biases, anchor grids, shape constants).
struct TensorDef {
  const char* name;     // looked up by the nodes
  int32_t dims[4];      // n, h, w, c; for a convolution weight O, KH, KW, I per group
  int32_t format;       // TensorFormat of the stored data (runtime/tensor.h)
  int32_t dataType;     // DataType: which buffer slot receives the data
  const void* data;     // the stored values (read-only)
  uint64_t offset;      // added to a base pointer when the binder is given one
};

static_assert(sizeof(TensorDef) == 48, "TensorDef is a 48-byte record");
static_assert(offsetof(TensorDef, name) == 0, "TensorDef::name");
static_assert(offsetof(TensorDef, dims) == 8, "TensorDef::dims");
static_assert(offsetof(TensorDef, format) == 24, "TensorDef::format");
static_assert(offsetof(TensorDef, dataType) == 28, "TensorDef::dataType");
static_assert(offsetof(TensorDef, data) == 32, "TensorDef::data");
static_assert(offsetof(TensorDef, offset) == 40, "TensorDef::offset");

constexpr int kNodeParamCount = 24;
constexpr int kNodeIoCount = 8;
constexpr int kNodeWeightCount = 8;
// Parameter words that hold 32-bit floats (activation arguments, resize scales).
constexpr int kNodeFloatParam0 = 16;
constexpr int kNodeFloatParam1 = 17;

// One layer of the model; also the argument of every layer factory and core constructor.
struct NodeDef {
  const char* name;                       // "Conv_0", "Sigmoid_1", ...
  const char* type;                       // registry key: "Conv", "Sigmoid", ...
  int32_t params[kNodeParamCount];        // type-specific; words 16 and 17 may hold float bits
  const char* io[kNodeIoCount];           // inputs first, then outputs
  const char* weights[kNodeWeightCount];  // constant tensor names (weight, bias)
};

static_assert(sizeof(NodeDef) == 240, "NodeDef is a 240-byte record");
static_assert(offsetof(NodeDef, name) == 0, "NodeDef::name");
static_assert(offsetof(NodeDef, type) == 8, "NodeDef::type");
static_assert(offsetof(NodeDef, params) == 16, "NodeDef::params");
static_assert(offsetof(NodeDef, io) == 112, "NodeDef::io");
static_assert(offsetof(NodeDef, weights) == 176, "NodeDef::weights");

// The float words are stored as their IEEE bit patterns in the int32 array; reading them through
// memcpy keeps the bits exact (2.0f is the word 0x40000000) without type-punning through pointers.
inline float floatFromParamWord(int32_t word) { return bitCast<float>(word); }

inline int32_t paramWordFromFloat(float value) { return bitCast<int32_t>(value); }

// A parameter word read as a float: meant for words 16 and 17, the ones that hold float bits. An index
// outside 0..23, or a null node, gives 0.0f.
inline float nodeParamFloat(const NodeDef* node, int index) {
  if (node == nullptr || index < 0 || index >= kNodeParamCount) return 0.0f;
  return floatFromParamWord(node->params[index]);
}

// Stores a float into a parameter word (used when a node is built on the fly).
inline void setNodeParamFloat(NodeDef* node, int index, float value) {
  if (node == nullptr || index < 0 || index >= kNodeParamCount) return;
  node->params[index] = paramWordFromFloat(value);
}

// Number of leading entries of a name list that are non-null and non-empty: the list ends at the
// first null or empty entry, so names after a gap are never seen.
inline int leadingNameCount(const char* const* names, int capacity) {
  int count = 0;
  while (count < capacity && names[count] != nullptr && names[count][0] != '\0') ++count;
  return count;
}

inline int nodeIoCount(const NodeDef* node) {
  return node == nullptr ? 0 : leadingNameCount(node->io, kNodeIoCount);
}

inline int nodeWeightCount(const NodeDef* node) {
  return node == nullptr ? 0 : leadingNameCount(node->weights, kNodeWeightCount);
}

}  // namespace face_roi
