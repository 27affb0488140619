// Structural check of the compiled-in face network: every count, name, shape, data kind and alignment
// that the loader, the graph rewriting and the kernels rely on, read from the tables themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/model/embedded_model.h"
#include "runtime/model_records.h"
#include "tests/model/reference_fixture.h"

namespace face_roi {
namespace {

using Dims = std::array<int, 4>;

// The dataType and format codes the tests compare the tensor records with. TensorDataKindsAndRoles
// fails on a record with any other code, and demands channel-first format of the int32 records.
constexpr int kDataFp32 = 0;
constexpr int kDataInt32 = 5;
constexpr int kFormatNhwc = 0;
constexpr int kFormatNchw = 1;

// A table of another length stops the build here, before a test can run. The totals further down
// add up to these two numbers.
static_assert(kEmbeddedTensorCount == 206, "tensor records");
static_assert(kEmbeddedNodeCount == 381, "node records");

// Copies the leading names into strings, so that callers compare contents and not pointers, and
// can sort or cut the list without touching the record.
std::vector<std::string> names(const char* const* list, int capacity) {
  std::vector<std::string> out;
  const int n = leadingNameCount(list, capacity);
  for (int i = 0; i < n; ++i) out.emplace_back(list[i]);
  return out;
}

// Number of inputs of a node: every io name but the outputs (Split writes two, the others one).
int inputCount(const NodeDef& node) {
  // Three io names on a Split give 1 input; six on a Concat give 5. A node without names gives -1
  // or -2, which is why the two functions below clamp the result at 0 before using it as a size.
  const int count = nodeIoCount(&node);
  return std::string(node.type) == "Split" ? count - 2 : count - 1;
}

// Inputs come first in the io list, so cutting it to the input count drops exactly the outputs.
std::vector<std::string> inputsOf(const NodeDef& node) {
  auto io = names(node.io, kNodeIoCount);
  io.resize(static_cast<size_t>(std::max(inputCount(node), 0)));
  return io;
}

// The complement of inputsOf: what remains after the inputs. The min keeps the start iterator
// inside the list when it is shorter than the input count.
std::vector<std::string> outputsOf(const NodeDef& node) {
  auto io = names(node.io, kNodeIoCount);
  const int n = std::max(inputCount(node), 0);
  return std::vector<std::string>(io.begin() + std::min<size_t>(n, io.size()), io.end());
}

// Returns a pointer into the static table, or null. Null is an ordinary answer: shape inference
// uses it to tell an activation from a constant.
const TensorDef* findTensor(const std::string& name) {
  for (const TensorDef& t : kEmbeddedTensors)
    if (name == t.name) return &t;
  return nullptr;
}

const NodeDef* findNode(const std::string& name) {
  for (const NodeDef& n : kEmbeddedNodes)
    if (name == n.name) return &n;
  return nullptr;
}

// The first factor is widened, so all three multiplications are done in 64 bits.
int64_t elementCount(const TensorDef& t) {
  return int64_t{t.dims[0]} * t.dims[1] * t.dims[2] * t.dims[3];
}

// Shapes of every activation tensor, inferred node by node with the engine's shape rules; fails the
// test on a node that reads a tensor nobody wrote before it or writes one twice.
class Shapes {
 public:
  // Nodes are inferred in table order and can see just the shapes written so far, which turns the
  // walk into a check that the table is in execution order. The network input is the one shape
  // given from outside.
  Shapes() {
    shapes_["input"] = {1, 128, 128, 3};
    for (const NodeDef& node : kEmbeddedNodes) infer(node);
  }
  // Holds activations, not constants; an unknown name throws std::out_of_range, so a test asks
  // has() first where a missing tensor should be an ordinary failure.
  const Dims& operator[](const std::string& name) const { return shapes_.at(name); }
  bool has(const std::string& name) const { return shapes_.count(name) != 0; }
  // Reads per tensor, constants included. A node that names the same tensor twice, as the squaring
  // Mul nodes do, counts as two reads.
  std::map<std::string, int> readers;

 private:
  // Constants are looked up first. A missing tensor records a failure and yields zeros so that the
  // walk goes on; ASSERT could not be used here, since it returns without a value.
  Dims of(const std::string& name) {
    if (const TensorDef* t = findTensor(name)) return {t->dims[0], t->dims[1], t->dims[2], t->dims[3]};
    auto it = shapes_.find(name);
    EXPECT_NE(it, shapes_.end()) << name << " is read before any node writes it";
    return it == shapes_.end() ? Dims{0, 0, 0, 0} : it->second;
  }

  // A failed ASSERT leaves this node but not the walk. The node's outputs then stay without a
  // shape, so nodes that read them report failures too.
  void infer(const NodeDef& node) {
    const std::string type = node.type;
    const auto in = inputsOf(node);
    const auto out = outputsOf(node);
    const int* p = node.params;
    std::vector<Dims> dims;
    for (const auto& name : in) {
      dims.push_back(of(name));
      ++readers[name];
    }
    ASSERT_FALSE(in.empty()) << node.name;
    const Dims a = dims[0];
    std::vector<Dims> result;
    if (type == "Conv" || type == "DepthwiseConv" || type == "MaxPool") {
      int channels = a[3];
      if (type != "MaxPool") {
        // The first dimension of the weight tensor is the number of output channels. Pooling has
        // no weights and keeps the channels of its input.
        const TensorDef* w = findTensor(node.weights[0]);
        ASSERT_NE(w, nullptr) << node.name;
        channels = w->dims[0];
      }
      // Height uses kernel p[1], pads p[4] and p[5], stride p[7]; width uses the other half of
      // each pair. For the first convolution, (128 + 1 + 1 - 3) / 2 + 1 is 63 + 1 = 64, the
      // division rounding down. Dilation is left out because the convolutions are checked to have
      // 1, and so is the pool.
      const int oh = (a[1] + p[4] + p[5] - p[1]) / p[7] + 1;
      const int ow = (a[2] + p[2] + p[3] - p[0]) / p[6] + 1;
      result.push_back({a[0], oh, ow, channels});
    } else if (type == "Sigmoid" || type == "Shuffle") {
      result.push_back(a);
    } else if (type == "Mul" || type == "Add" || type == "Sub") {
      ASSERT_EQ(dims.size(), 2u) << node.name;
      const Dims b = dims[1];
      // Broadcasting: on an axis where one operand has size 1 the larger size is the result, so a
      // {1, 1, 1, 1} scalar takes the shape of the other operand.
      result.push_back({a[0], std::max(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])});
    } else if (type == "Concat") {
      Dims o = a;
      // Starts from 0 because the loop below adds the first input's channels as well.
      o[3] = 0;
      for (const Dims& d : dims) {
        EXPECT_TRUE(d[1] == a[1] && d[2] == a[2]) << node.name << ": inputs differ in height or width";
        o[3] += d[3];
      }
      result.push_back(o);
    } else if (type == "Split") {
      EXPECT_EQ(a[3] % 2, 0) << node.name;
      result.push_back({a[0], a[1], a[2], a[3] / 2});
      result.push_back({a[0], a[1], a[2], a[3] / 2});
    } else if (type == "Slice") {
      // A half-open channel range: 0 to 2 keeps two channels. Empty ranges and ranges past the
      // input's channels fail.
      EXPECT_TRUE(0 <= p[0] && p[0] < p[1] && p[1] <= a[3]) << node.name << ": channels " << p[0] << " to " << p[1]
                                                            << " of " << a[3];
      result.push_back({a[0], a[1], a[2], p[1] - p[0]});
    } else if (type == "Resize") {
      // The scales are floats stored in integer parameter words, width first, while the shape is
      // height first; hence the crossed order in the next lines.
      const float sw = floatFromParamWord(p[16]);
      const float sh = floatFromParamWord(p[17]);
      result.push_back({a[0], static_cast<int>(a[1] * sh), static_cast<int>(a[2] * sw), a[3]});
    } else if (type == "Reshape") {
      const int64_t total = int64_t{a[0]} * a[1] * a[2] * a[3];
      Dims o{};
      // Product of the sizes that are given; the axis marked -1 receives what is left. The last
      // Reshape, {1, 1, -1, 16}, has 16128 elements and known = 16, which gives 1008 rows.
      int64_t known = 1;
      for (int i = 0; i < 4; ++i)
        if (p[i] != -1) known *= p[i];
      for (int i = 0; i < 4; ++i) o[i] = p[i] == -1 ? static_cast<int>(total / known) : p[i];
      result.push_back(o);
    } else {
      ADD_FAILURE() << node.name << ": unexpected type " << type;
      return;
    }
    // Must stop here on a mismatch, since the loop below indexes result by the position of the
    // output.
    ASSERT_EQ(result.size(), out.size()) << node.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(findTensor(out[i]), nullptr) << node.name << " writes the constant " << out[i];
      EXPECT_FALSE(has(out[i])) << out[i] << " is written twice";
      shapes_[out[i]] = result[i];
    }
  }

  std::map<std::string, Dims> shapes_;
};

const Shapes& shapes() {
  // Built at the first call and shared from then on. Failures found during inference are therefore
  // reported by whichever test calls this first, not repeated by later ones.
  static const Shapes s;
  return s;
}

TEST(ModelTables, NodeTypeHistogram) {
  std::map<std::string, int> hist;
  for (const NodeDef& n : kEmbeddedNodes) ++hist[n.type];
  const std::map<std::string, int> expected = {
      {"Mul", 93},   {"Sigmoid", 69}, {"Conv", 66},          {"Slice", 36},  {"Concat", 35},
      {"Shuffle", 22}, {"DepthwiseConv", 19}, {"Add", 18}, {"Split", 13}, {"Reshape", 4},
      {"Sub", 3},    {"Resize", 2},   {"MaxPool", 1}};
  // Comparing whole maps also catches a type that is not in the list. The counts sum to 381, the
  // size of the node table.
  EXPECT_EQ(hist, expected);
}

TEST(ModelTables, NamesAreUniqueAndOperatorStyled) {
  std::set<std::string> nodes, tensors;
  for (const NodeDef& n : kEmbeddedNodes) {
    const std::string name = n.name;
    // Uniqueness matters to the other tests: findNode and findTensor return the first match and
    // would hide a second record of the same name.
    EXPECT_TRUE(nodes.insert(name).second) << "duplicate node " << name;
    // The last underscore separates the operator from its number. In ChannelShuffle_3 it is at 14
    // of 16 characters, so something stands before it, something follows, and what follows is
    // digits.
    const size_t us = name.rfind('_');
    ASSERT_NE(us, std::string::npos) << name;
    EXPECT_GT(us, 0u) << name;
    EXPECT_LT(us + 1, name.size()) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", us + 1), std::string::npos) << name;
  }
  for (const TensorDef& t : kEmbeddedTensors) EXPECT_TRUE(tensors.insert(t.name).second) << t.name;
}

TEST(ModelTables, NamedNodesAreWhatTheyAreSaidToBe) {
  const NodeDef& first = kEmbeddedNodes[0];
  const NodeDef& last = kEmbeddedNodes[kEmbeddedNodeCount - 1];
  EXPECT_STREQ(first.name, "Conv_0");
  EXPECT_STREQ(first.type, "Conv");
  EXPECT_EQ(inputsOf(first), std::vector<std::string>{"input"});
  const NodeDef* sig = findNode("Sigmoid_1");
  ASSERT_NE(sig, nullptr);
  EXPECT_STREQ(sig->type, "Sigmoid");
  EXPECT_EQ(inputsOf(*sig), outputsOf(first));
  const NodeDef* pool = findNode("MaxPool_9");
  ASSERT_NE(pool, nullptr);
  EXPECT_STREQ(pool->type, "MaxPool");
  // The order is kernel width and height, pads left, right, top, bottom, strides and dilations,
  // each width first.
  EXPECT_EQ(std::vector<int>(pool->params, pool->params + 10), (std::vector<int>{2, 2, 0, 0, 0, 0, 2, 2, 1, 1}));
  EXPECT_EQ(shapes()[inputsOf(*pool)[0]], (Dims{1, 64, 64, 8}));
  // The parameter histogram further down also counts 16 shuffles with two groups, so these are all
  // of them.
  for (int i = 0; i < 16; ++i) {
    const NodeDef* s = findNode("ChannelShuffle_" + std::to_string(i));
    ASSERT_NE(s, nullptr) << i;
    EXPECT_STREQ(s->type, "Shuffle");
    EXPECT_EQ(s->params[0], 2);
  }
  for (const char* pow : {"Pow_390", "Pow_511", "Pow_632"}) {
    const NodeDef* n = findNode(pow);
    ASSERT_NE(n, nullptr) << pow;
    // The record's name says Pow but its type is Mul; the squaring is expressed by naming one
    // tensor as both operands.
    EXPECT_STREQ(n->type, "Mul");
    const auto in = inputsOf(*n);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0], in[1]) << pow << " squares its input";
  }
  EXPECT_STREQ(last.name, "Reshape_694");
  EXPECT_STREQ(last.type, "Reshape");
  EXPECT_EQ(std::vector<int>(last.params, last.params + 4), (std::vector<int>{1, 1, -1, 16}));
  EXPECT_EQ(outputsOf(last), std::vector<std::string>{"output"});
}

TEST(ModelTables, ShapesFlowFromInputToOutput) {
  const Shapes& s = shapes();
  ASSERT_TRUE(s.has("output"));
  EXPECT_EQ(s["output"], (Dims{1, 1, 1008, 16}));
  EXPECT_EQ(s[outputsOf(kEmbeddedNodes[0])[0]], (Dims{1, 64, 64, 8}));
  std::vector<int> headGrids;
  for (const NodeDef& n : kEmbeddedNodes) {
    // A convolution with 48 output channels marks a detection head. The three grids hold 256 + 64
    // + 16 = 336 cells, and 336 x 48 = 16128 values are the 1008 x 16 of the output.
    if (std::string(n.type) == "Conv" && s[outputsOf(n)[0]][3] == 48) headGrids.push_back(s[outputsOf(n)[0]][1]);
  }
  EXPECT_EQ(headGrids, (std::vector<int>{16, 8, 4}));
}

TEST(ModelTables, ConvolutionsNameTheirWeightsInStoredOrder) {
  const Shapes& s = shapes();
  int convs = 0;
  std::map<std::string, int> threeByThree;
  int pointwiseToFour = 0;
  for (const NodeDef& n : kEmbeddedNodes) {
    const std::string type = n.type;
    const auto weights = names(n.weights, kNodeWeightCount);
    if (type != "Conv" && type != "DepthwiseConv") {
      EXPECT_TRUE(weights.empty()) << n.name << " names weights";
      continue;
    }
    ++convs;
    ASSERT_EQ(weights.size(), 2u) << n.name;
    const TensorDef* w = findTensor(weights[0]);
    const TensorDef* b = findTensor(weights[1]);
    ASSERT_TRUE(w != nullptr && b != nullptr) << n.name;
    const int cin = s[inputsOf(n)[0]][3];
    const int cout = s[outputsOf(n)[0]][3];
    // A plain convolution stores 0 as its group count, checked below, so 1 is used instead;
    // dividing the input channels by the stored value would divide by zero.
    const int group = type == "DepthwiseConv" ? n.params[10] : 1;
    if (type == "DepthwiseConv") {
      EXPECT_EQ(group, cin) << n.name;
      EXPECT_EQ(group, cout) << n.name;
    } else {
      EXPECT_EQ(n.params[10], 0) << n.name;
    }
    // Weights are stored as output channels, kernel height, kernel width, input channels per
    // group. The 3->8 convolution thus has {8, 3, 3, 3}, and a depthwise one with 24 channels {24,
    // 3, 3, 1}.
    EXPECT_EQ(std::vector<int>(w->dims, w->dims + 4), (std::vector<int>{cout, n.params[1], n.params[0], cin / group}))
        << n.name;
    EXPECT_EQ(std::vector<int>(b->dims, b->dims + 4), (std::vector<int>{1, 1, 1, cout})) << n.name;
    EXPECT_EQ(n.params[8], 1) << n.name;
    EXPECT_EQ(n.params[9], 1) << n.name;
    const int k = n.params[0];
    EXPECT_EQ(n.params[0], n.params[1]) << n.name;
    EXPECT_EQ(n.params[6], n.params[7]) << n.name;
    // Padding of half the kernel, 1 for 3 x 3 and 0 for 1 x 1, keeps the size at stride 1 and
    // halves an even size at stride 2.
    const int pad = k / 2;
    for (int i = 2; i < 6; ++i) EXPECT_EQ(n.params[i], pad) << n.name;
    if (type == "Conv" && k == 1) {
      EXPECT_EQ(cin % 4, 0) << n.name;
      EXPECT_TRUE(cout == 4 || cout == 8 || cout == 12 || cout == 24 || cout == 48) << n.name;
      pointwiseToFour += cout == 4;
    } else if (type == "Conv") {
      EXPECT_EQ(k, 3) << n.name;
      ++threeByThree[std::to_string(cin) + "->" + std::to_string(cout) + "/s" + std::to_string(n.params[6])];
    } else {
      EXPECT_EQ(k, 3) << n.name;
    }
  }
  // 66 Conv and 19 DepthwiseConv. Eight of the Conv nodes are in the 3 x 3 map below, which leaves
  // 58 pointwise ones.
  EXPECT_EQ(convs, 85);
  EXPECT_EQ(pointwiseToFour, 1);
  const std::map<std::string, int> expected = {{"3->8/s2", 1}, {"4->8/s2", 1}, {"24->24/s2", 2}, {"12->12/s1", 4}};
  EXPECT_EQ(threeByThree, expected);
}

TEST(ModelTables, NodeParametersOfTheOtherTypes) {
  std::map<int, int> concatWays, shuffleGroups;
  for (const NodeDef& n : kEmbeddedNodes) {
    const std::string type = n.type;
    const int* p = n.params;
    if (type == "Sigmoid") {
      EXPECT_EQ(p[0], 5) << n.name;
    } else if (type == "Concat") {
      EXPECT_EQ(p[0], 0) << n.name;
      ++concatWays[inputCount(n)];
    } else if (type == "Shuffle") {
      ++shuffleGroups[p[0]];
    } else if (type == "Slice") {
      EXPECT_EQ(p[2], 3) << n.name << ": channel axis";
      EXPECT_EQ(p[3], 1) << n.name << ": step";
      // Slice widths must leave a remainder when divided by 8: 6 or 12 channels pass, 8 or 16
      // fail.
      EXPECT_NE((p[1] - p[0]) % 8, 0) << n.name;
      for (int i = 4; i < kNodeParamCount; ++i) EXPECT_EQ(p[i], 0) << n.name;
    } else if (type == "Resize") {
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 0, 0})) << n.name;
      // As float bits 0x40000000 is 2.0, so both Resize nodes double height and width.
      EXPECT_EQ(p[16], 0x40000000) << n.name;
      EXPECT_EQ(p[17], 0x40000000) << n.name;
      EXPECT_EQ(shapes()[inputsOf(n)[0]][3], 24) << n.name;
    } else if (type == "Mul" || type == "Add" || type == "Sub" || type == "Split") {
      for (int i = 0; i < kNodeParamCount; ++i) EXPECT_EQ(p[i], 0) << n.name;
    }
  }
  // The ways sum to 35 Concat nodes and the shuffle groups to 22 Shuffle nodes, matching the type
  // histogram.
  EXPECT_EQ(concatWays, (std::map<int, int>{{2, 25}, {3, 4}, {5, 6}}));
  EXPECT_EQ(shuffleGroups, (std::map<int, int>{{2, 16}, {3, 3}, {16, 3}}));
  std::vector<std::vector<int>> reshapes;
  for (const NodeDef& n : kEmbeddedNodes)
    if (std::string(n.type) == "Reshape") reshapes.emplace_back(n.params, n.params + 4);
  // Compared in node order: three Reshapes flatten their input into the last axis, then the final
  // one forms rows of 16.
  const std::vector<std::vector<int>> expected = {{1, 1, 1, -1}, {1, 1, 1, -1}, {1, 1, 1, -1}, {1, 1, -1, 16}};
  EXPECT_EQ(reshapes, expected);
}

// A multiset keeps repetitions, so six reads by Mul differ from five.
std::multiset<std::string> repeated(const char* s, int n) {
  std::multiset<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(s);
  return out;
}

TEST(ModelTables, TensorDataKindsAndRoles) {
  // Names used as an input or a weight by at least one node; a constant missing from this set is
  // stored but not referenced.
  std::set<std::string> read;
  for (const NodeDef& n : kEmbeddedNodes) {
    for (const auto& s : inputsOf(n)) read.insert(s);
    for (const auto& s : names(n.weights, kNodeWeightCount)) read.insert(s);
  }
  int fp32Channel = 0, anchors = 0, int32s = 0, zeroWords = 0, scalars = 0, unnamed = 0;
  for (const TensorDef& t : kEmbeddedTensors) {
    EXPECT_EQ(t.offset, 0u) << t.name;
    ASSERT_NE(t.data, nullptr) << t.name;
    if (t.dataType == kDataInt32) {
      ++int32s;
      EXPECT_EQ(t.format, kFormatNchw) << t.name;
      EXPECT_EQ(read.count(t.name), 0u) << t.name << ": shape constants are named by no node";
      // The element count is tested first, so the data is read just for single-word constants.
      if (elementCount(t) == 1 && *static_cast<const int32_t*>(t.data) == 0) ++zeroWords;
      continue;
    }
    ASSERT_EQ(t.dataType, kDataFp32) << t.name;
    // Among the fp32 tensors the channel-last format is what sets the anchor grids apart; they
    // skip the channel-first counts below.
    if (t.format == kFormatNhwc) {
      ++anchors;
      continue;
    }
    ASSERT_EQ(t.format, kFormatNchw) << t.name;
    ++fp32Channel;
    if (read.count(t.name) == 0) {
      ++unnamed;
      EXPECT_EQ(elementCount(t), 4) << t.name;
    }
    if (t.dims[0] == 1 && t.dims[1] == 1 && t.dims[2] == 1 && t.dims[3] == 1) ++scalars;
  }
  // 176 + 9 + 21 = 206, so each record of the table falls into one of the three kinds.
  EXPECT_EQ(fp32Channel, 176);
  EXPECT_EQ(anchors, 9);
  EXPECT_EQ(int32s, 21);
  EXPECT_GE(zeroWords, 1);
  EXPECT_EQ(unnamed, 1);
  EXPECT_EQ(scalars, 5);

  // Anchor grids, three per detection grid: added to the box centres, multiplying the squared sizes
  // and the landmarks, added to the landmarks.
  const struct {
    const char* name;
    int grid;
  } grids[] = {{"843", 16}, {"856", 16}, {"865", 16}, {"972", 8}, {"985", 8},
               {"994", 8},  {"1101", 4}, {"1114", 4}, {"1123", 4}};
  std::map<std::string, std::multiset<std::string>> uses;
  for (const NodeDef& n : kEmbeddedNodes)
    for (const auto& s : inputsOf(n)) uses[s].insert(n.type);
  for (size_t i = 0; i < 9; ++i) {
    const TensorDef* t = findTensor(grids[i].name);
    ASSERT_NE(t, nullptr) << grids[i].name;
    EXPECT_EQ(t->format, kFormatNhwc);
    EXPECT_EQ(std::vector<int>(t->dims, t->dims + 4), (std::vector<int>{1, grids[i].grid, grids[i].grid, 6}));
    const auto& u = uses[grids[i].name];
    // The list holds three names per grid in a fixed order, so the index modulo 3 gives the role;
    // reordering the list would break this.
    switch (i % 3) {
      case 0: EXPECT_EQ(u, (std::multiset<std::string>{"Add"})) << grids[i].name; break;
      case 1: EXPECT_EQ(u, repeated("Mul", 6)) << grids[i].name; break;
      default: EXPECT_EQ(u, repeated("Add", 5)) << grids[i].name; break;
    }
  }
  // The scalars are operands of the element-wise layers of the output stage.
  for (const TensorDef& t : kEmbeddedTensors) {
    if (t.dataType != kDataFp32 || t.format != kFormatNchw || elementCount(t) != 1) continue;
    // Needed because the loop after it would pass without checking anything for a scalar that no
    // node reads.
    EXPECT_FALSE(uses[t.name].empty()) << t.name;
    for (const auto& type : uses[t.name]) EXPECT_TRUE(type == "Mul" || type == "Sub") << t.name;
  }
}

TEST(ModelTables, DataOnAlignedDisjointBlocks) {
  std::vector<std::pair<uintptr_t, uintptr_t>> blocks;
  size_t values = 0;
  for (const TensorDef& t : kEmbeddedTensors) {
    // Addresses are compared as integers because the blocks may belong to separate arrays, whose
    // pointers have no defined order.
    const auto begin = reinterpret_cast<uintptr_t>(t.data);
    EXPECT_EQ(begin % 128, 0u) << t.name;
    // Four bytes fit both data kinds, fp32 and int32.
    const size_t bytes = static_cast<size_t>(elementCount(t)) * 4;
    EXPECT_GT(bytes, 0u) << t.name;
    values += bytes;
    blocks.emplace_back(begin, begin + bytes);
  }
  // Once sorted by start, comparing neighbours is enough to find any overlap. The ends are
  // exclusive, so blocks that touch are allowed.
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].second, blocks[i].first) << "overlap at " << i;
  // The span from first to last block includes alignment gaps and is therefore only bounded; the
  // sum of the values has no gaps and must match exactly.
  EXPECT_LE(blocks.back().second - blocks.front().first, kEmbeddedDataBytes);
  EXPECT_EQ(values, kEmbeddedValueBytes);
  // About 168 kilobytes of values.
  EXPECT_GT(values, 160u * 1024);
  EXPECT_LT(values, 176u * 1024);
  for (const TensorDef& t : kEmbeddedTensors) {
    if (t.dataType != kDataFp32) continue;
    const float* f = static_cast<const float*>(t.data);
    for (int64_t i = 0; i < elementCount(t); ++i) ASSERT_TRUE(std::isfinite(f[i])) << t.name << "[" << i << "]";
  }
}

// The patterns the graph rewriting is built to find: x * sigmoid(x) pairs, activations that are the
// only reader of a Slice, Concat-Shuffle-Split chains.
TEST(ModelTables, RewritablePatterns) {
  const auto& readers = shapes().readers;
  std::map<std::string, const NodeDef*> producer;
  std::map<std::string, std::vector<const NodeDef*>> consumers;
  for (const NodeDef& n : kEmbeddedNodes) {
    for (const auto& o : outputsOf(n)) producer[o] = &n;
    // Adds an entry per read, not per node, in step with the reader counts taken from the shape
    // inference.
    for (const auto& i : inputsOf(n)) consumers[i].push_back(&n);
  }
  auto readersOf = [&](const std::string& t) {
    auto it = readers.find(t);
    return it == readers.end() ? 0 : it->second;
  };
  int swish = 0, onSlice = 0;
  for (const NodeDef& n : kEmbeddedNodes) {
    if (std::string(n.type) != "Sigmoid") continue;
    const std::string x = inputsOf(n)[0];
    const std::string s = outputsOf(n)[0];
    // Two reads of x are this Sigmoid and one other node, which has to be the Mul that also takes
    // the Sigmoid's result.
    if (readersOf(x) == 2) {
      const NodeDef* m = nullptr;
      for (const NodeDef* c : consumers[x])
        if (c != &n) m = c;
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(m->type, "Mul") << n.name;
      EXPECT_EQ(consumers[s].front(), m) << n.name;
      auto in = inputsOf(*m);
      // Both name lists are sorted because the product may name x and sigmoid(x) in either order.
      std::sort(in.begin(), in.end());
      auto want = std::vector<std::string>{x, s};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(in, want) << m->name;
      ++swish;
    } else if (readersOf(x) == 1) {
      ASSERT_TRUE(producer.count(x)) << n.name;
      EXPECT_STREQ(producer[x]->type, "Slice") << n.name;
      ++onSlice;
    }
  }
  // 63 + 6 = 69, all Sigmoid nodes, so none has an input that fits neither pattern.
  EXPECT_EQ(swish, 63);
  EXPECT_EQ(onSlice, 6);

  std::set<std::string> chains;
  for (const NodeDef& n : kEmbeddedNodes) {
    if (std::string(n.type) != "Shuffle") continue;
    const std::string t = inputsOf(n)[0];
    const std::string u = outputsOf(n)[0];
    // Both tensors between the three nodes need a single reader; with another reader the
    // intermediate result is still wanted by itself and the chain does not count.
    if (readersOf(t) != 1 || readersOf(u) != 1) continue;
    const NodeDef* concat = producer[t];
    const NodeDef* split = consumers[u].front();
    if (std::string(concat->type) == "Concat" && inputCount(*concat) == 2 && std::string(split->type) == "Split")
      chains.insert(n.name);
  }
  // Thirteen names, as many as there are Split nodes. Numbers 3 and 11 are left out because their
  // outputs have three readers, as checked below.
  std::set<std::string> expected;
  for (int i = 0; i <= 14; ++i)
    if (i != 3 && i != 11) expected.insert("ChannelShuffle_" + std::to_string(i));
  EXPECT_EQ(chains, expected);
  EXPECT_EQ(readersOf(outputsOf(*findNode("ChannelShuffle_3"))[0]), 3);
  EXPECT_EQ(readersOf(outputsOf(*findNode("ChannelShuffle_11"))[0]), 3);
}

TEST(ReferenceFixture, InputsAreTheExportedOnes) {
  std::vector<uint8_t> rgb(fixture::kInputBytes);
  for (int i = 0; i < fixture::kReferenceInputCount; ++i) {
    ASSERT_TRUE(fixture::referenceInput(i, rgb.data()));
    EXPECT_EQ(fixture::fnv1a(rgb.data(), fixture::kInputBytes), fixture::kReferenceInputHashes[i]) << i;
  }
  // The count itself is the first index past the end. The last of these three calls uses a valid
  // index, so the null destination alone must cause the refusal.
  EXPECT_FALSE(fixture::referenceInput(fixture::kReferenceInputCount, rgb.data()));
  EXPECT_FALSE(fixture::referenceInput(-1, rgb.data()));
  EXPECT_FALSE(fixture::referenceInput(0, nullptr));
}

TEST(ReferenceFixture, OutputRowsAreDecodedValues) {
  for (int i = 0; i < fixture::kReferenceInputCount; ++i) {
    for (int r = 0; r < fixture::kOutputRows; ++r) {
      // Checked ahead of the ranges because an infinite size would pass the test for at least 0.
      for (int v = 0; v < fixture::kOutputRowValues; ++v) ASSERT_TRUE(std::isfinite(fixture::referenceOutput(i, r, v)));
      // Sizes are squares times anchors, objectness and face probability sigmoids.
      EXPECT_GE(fixture::referenceOutput(i, r, 2), 0.0f);
      EXPECT_GE(fixture::referenceOutput(i, r, 3), 0.0f);
      for (int v : {4, 15}) {
        EXPECT_GE(fixture::referenceOutput(i, r, v), 0.0f);
        EXPECT_LE(fixture::referenceOutput(i, r, v), 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace face_roi
