/*
 * Checks the plain records that describe tensors and nodes: where their fields lie in memory, how
 * floats are kept in integer parameter words, and how name lists end. The tests share two constant
 * records whose values are picked so that a wrong offset, conversion or list end shows.
 */
#include "runtime/model_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace face_roi {
namespace {

// Records as the generated tables declare them: plain aggregates in read-only data.
const float kWeights[4] = {1, 2, 3, 4};
constexpr TensorDef kTensor = {"w", {1, 1, 2, 2}, 1, 0, kWeights, 0};
// Words 16 and 17 hold the bits of 2.0 and -0.5. Both name lists have a gap followed by another
// name, so counting past the gap would show.
constexpr NodeDef kSigmoid = {"Sigmoid_1", "Sigmoid", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x40000000, static_cast<int32_t>(0xbf000000u)},
                              {"a", "b", "", "c"}, {"w", nullptr, "x"}};

TEST(ModelRecords, ByteLayoutOfTheRecords) {
  // The offsets are also static_asserts in the header; here the bytes of a record are checked.
  unsigned char bytes[sizeof(TensorDef)];
  std::memcpy(bytes, &kTensor, sizeof bytes);
  int32_t format;
  // An 8-byte name pointer and four 4-byte dims put the format at 24.
  std::memcpy(&format, bytes + 24, 4);
  EXPECT_EQ(format, 1);
  const void* data;
  std::memcpy(&data, bytes + 32, 8);
  EXPECT_EQ(data, kWeights);
  int32_t word16;
  // Two 8-byte pointers precede the parameters, so word 16 starts at 16 + 64 = 80.
  std::memcpy(&word16, reinterpret_cast<const unsigned char*>(&kSigmoid) + 16 + 16 * 4, 4);
  EXPECT_EQ(word16, 0x40000000);
}

TEST(ModelRecords, FloatWordsAreReadThroughTheirBits) {
  EXPECT_EQ(nodeParamFloat(&kSigmoid, kNodeFloatParam0), 2.0f);
  EXPECT_EQ(nodeParamFloat(&kSigmoid, kNodeFloatParam1), -0.5f);
  EXPECT_EQ(kSigmoid.params[0], 5);  // other words are integers
  EXPECT_EQ(nodeParamFloat(&kSigmoid, 24), 0.0f);
  EXPECT_EQ(nodeParamFloat(&kSigmoid, -1), 0.0f);
  EXPECT_EQ(nodeParamFloat(nullptr, 16), 0.0f);

  NodeDef built = {};
  setNodeParamFloat(&built, 17, 0.25f);
  EXPECT_EQ(built.params[17], 0x3e800000);
  // Compared as a word because -0.0f == 0.0f would hide a lost sign.
  EXPECT_EQ(paramWordFromFloat(-0.0f), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(floatFromParamWord(0x3f800000), 1.0f);
}

TEST(ModelRecords, NameListsEndAtTheFirstNullOrEmptyEntry) {
  EXPECT_EQ(nodeIoCount(&kSigmoid), 2);
  EXPECT_EQ(nodeWeightCount(&kSigmoid), 1);
  NodeDef full = {};
  for (auto& name : full.io) name = "t";
  for (auto& name : full.weights) name = "w";
  EXPECT_EQ(nodeIoCount(&full), 8);
  EXPECT_EQ(nodeWeightCount(&full), 8);
  NodeDef empty = {};
  EXPECT_EQ(nodeIoCount(&empty), 0);
  EXPECT_EQ(nodeIoCount(nullptr), 0);
  // An empty first entry hides the seven names after it.
  full.io[0] = "";
  EXPECT_EQ(nodeIoCount(&full), 0);
}

}  // namespace
}  // namespace face_roi
