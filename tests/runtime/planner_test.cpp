#include "runtime/memory_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/core_layers.h"
#include "runtime/net.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::EventLog;
using testing_support::FakeActivation;
using testing_support::FakeLayer;
using testing_support::NodeBuilder;
using testing_support::RecordingRunEnv;
using testing_support::shapeTensor;

TensorLifetime lifetime(int64_t bytes, int32_t first, int32_t last) {
  TensorLifetime l;
  l.bytes = bytes;
  l.first = first;
  l.last = last;
  return l;
}

std::map<std::string, int64_t> members(std::initializer_list<std::pair<const std::string, int64_t>> m) {
  return std::map<std::string, int64_t>(m);
}

// ---------------------------------------------------------------------------------------------------
// Grouping and packing on lifetimes given directly

TEST(PlannerGroup, EqualSizesShareUntilTheirIntervalsOverlap) {
  MemoryPlanner planner(nullptr, false);
  // Visited in descending name order: c [0, 1], then b [2, 3], then a [1, 2].
  planner.lifetimes["c"] = lifetime(256, 0, 1);
  planner.lifetimes["b"] = lifetime(256, 2, 3);
  planner.lifetimes["a"] = lifetime(256, 1, 2);
  planner.groupBlocks();
  ASSERT_EQ(planner.blocks.size(), 2u);
  EXPECT_EQ(planner.blocks[0].members, members({{"b", 0}, {"c", 0}}));
  EXPECT_EQ(planner.blocks[0].first, 0);
  EXPECT_EQ(planner.blocks[0].last, 3);
  EXPECT_EQ(planner.blocks[0].name, "b");
  EXPECT_EQ(planner.blocks[1].members, members({{"a", 0}}));
  EXPECT_EQ(planner.blocks[1].name, "a");
}

TEST(PlannerGroup, TouchingIntervalsOverlapAndSizesMustMatch) {
  MemoryPlanner planner(nullptr, false);
  planner.lifetimes["p"] = lifetime(128, 0, 2);
  planner.lifetimes["q"] = lifetime(128, 2, 4);
  planner.lifetimes["r"] = lifetime(192, 5, 6);  // disjoint but of another size
  planner.groupBlocks();
  ASSERT_EQ(planner.blocks.size(), 3u);
  EXPECT_EQ(planner.blocks[0].bytes, 192);  // largest first
  for (const MemoryBlock& block : planner.blocks) EXPECT_EQ(block.members.size(), 1u);
}

TEST(PlannerPack, SmallerBlocksGoSideBySideAt64ByteOffsets) {
  MemoryPlanner planner(nullptr, false);
  planner.lifetimes["h"] = lifetime(1000, 0, 1);
  planner.lifetimes["s600"] = lifetime(600, 2, 3);
  planner.lifetimes["s300"] = lifetime(300, 4, 5);
  planner.lifetimes["s40"] = lifetime(40, 6, 7);
  planner.groupBlocks();
  planner.packBlocks();
  const MemoryBlock& host = planner.blocks[0];
  EXPECT_EQ(host.name, "h");
  EXPECT_EQ(host.members, members({{"h", 0}, {"s600", 0}, {"s300", 640}, {"s40", 960}}));
  EXPECT_EQ(host.first, 0);
  EXPECT_EQ(host.last, 7);
  for (size_t i = 1; i < planner.blocks.size(); ++i) {
    EXPECT_TRUE(planner.blocks[i].members.empty());
    EXPECT_EQ(planner.blocks[i].bytes, 0);
    EXPECT_EQ(planner.blocks[i].first, -1);
  }
}

TEST(PlannerPack, ABlockThatDoesNotFitIsPassedOver) {
  MemoryPlanner planner(nullptr, false);
  planner.lifetimes["h"] = lifetime(1000, 0, 1);
  planner.lifetimes["m700"] = lifetime(700, 2, 3);
  planner.lifetimes["m500"] = lifetime(500, 4, 5);
  planner.lifetimes["m200"] = lifetime(200, 6, 7);
  planner.groupBlocks();
  planner.packBlocks();
  // 700 takes 704 bytes, leaving 296: 500 is passed over, 200 still fits at 704.
  EXPECT_EQ(planner.blocks[0].members, members({{"h", 0}, {"m700", 0}, {"m200", 704}}));
  EXPECT_EQ(planner.blocks[2].members, members({{"m500", 0}}));
}

TEST(PlannerPack, BlocksOverlappingTheHostStayApart) {
  MemoryPlanner planner(nullptr, false);
  planner.lifetimes["h"] = lifetime(1000, 0, 3);
  planner.lifetimes["o"] = lifetime(600, 3, 5);  // touches the host's interval
  planner.lifetimes["g1"] = lifetime(300, 4, 5);
  planner.lifetimes["g2"] = lifetime(300, 4, 6);  // overlaps g1, not the host
  planner.groupBlocks();
  planner.packBlocks();
  // o is itself a host afterwards; g2 (its block comes first: names are visited in descending
  // order) and g1 went side by side into h, never into each other.
  EXPECT_EQ(planner.blocks[0].members, members({{"h", 0}, {"g2", 0}, {"g1", 320}}));
  EXPECT_EQ(planner.blocks[1].members, members({{"o", 0}}));
}

TEST(PlannerPack, NoTwoTensorsLiveAtOnceShareAByte) {
  // Random lifetimes drawn from a few sizes: after grouping and packing, any two members of one block
  // whose byte ranges meet must have disjoint intervals, every range must lie inside its block, every
  // offset is a multiple of 64, and every tensor is in exactly one block.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  const int64_t sizes[] = {64, 100, 256, 300, 640, 1000, 1024};
  for (int round = 0; round < 200; ++round) {
    MemoryPlanner planner(nullptr, false);
    const int count = 2 + static_cast<int>(next(30));
    for (int i = 0; i < count; ++i) {
      const int32_t first = static_cast<int32_t>(next(20));
      const int32_t last = first + static_cast<int32_t>(next(6));
      planner.lifetimes["t" + std::to_string(i)] = lifetime(sizes[next(7)], first, last);
    }
    planner.groupBlocks();
    planner.packBlocks();
    std::map<std::string, int> seen;
    for (const MemoryBlock& block : planner.blocks) {
      if (block.members.empty()) continue;
      EXPECT_EQ(block.members.count(block.name), 1u);
      EXPECT_EQ(block.members.at(block.name), 0);
      for (const auto& a : block.members) {
        ++seen[a.first];
        const TensorLifetime& la = planner.lifetimes.at(a.first);
        EXPECT_EQ(a.second % 64, 0);
        EXPECT_LE(a.second + la.bytes, block.bytes) << a.first;
        for (const auto& b : block.members) {
          if (a.first >= b.first) continue;
          const TensorLifetime& lb = planner.lifetimes.at(b.first);
          const bool bytesMeet = a.second < b.second + lb.bytes && b.second < a.second + la.bytes;
          const bool timesMeet = la.first <= lb.last && lb.first <= la.last;
          EXPECT_FALSE(bytesMeet && timesMeet) << "round " << round << ": " << a.first << " and "
                                               << b.first;
        }
      }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
  }
}

// ---------------------------------------------------------------------------------------------------
// Lifetimes and binding on small networks

struct PlannerNet : ::testing::Test {
  void SetUp() override { net.reset(new Net(new RecordingRunEnv(&log))); }

  FakeLayer* fake(const std::string& name, const std::vector<std::string>& io, float fill = 0.0f) {
    NodeBuilder node(name, "Fake");
    node.io(io);
    auto* layer = new FakeLayer(node.def(), &net->tensors, &net->constants, &log);
    layer->fill = fill;
    net->addLayer(layer);
    return layer;
  }
  core::Reshape* reshape(const std::string& name, const std::string& in, const std::string& out) {
    NodeBuilder node(name, "Reshape");
    node.io({in, out}).param(0, 1).param(1, 1).param(2, 1).param(3, -1);
    auto* layer = new core::Reshape(node.def(), &net->tensors, &net->constants);
    net->addLayer(layer);
    return layer;
  }
  void input(const std::string& name, int32_t c) {
    net->inputNames.push_back(name);
    shapeTensor(&net->tensors[name], 1, 1, 1, c);
  }
  const TensorLifetime* lifetimeOf(MemoryPlanner& planner, const std::string& name) {
    auto it = planner.lifetimes.find(name);
    return it == planner.lifetimes.end() ? nullptr : &it->second;
  }
  // Numbers the layers and computes lifetimes only (no binding).
  void lifetimesOnly(MemoryPlanner& planner) {
    for (Layer* layer : net->layers) layer->reshape();
    int32_t number = 0;
    for (Layer* layer : net->layers) {
      if (runsItself(*layer)) layer->index = number++;
    }
    planner.computeLifetimes(net.get());
  }

  EventLog log;
  std::unique_ptr<Net> net;
};

TEST_F(PlannerNet, UnplannedOutputs) {
  input("in", 16);
  fake("A", {"in", "a"});
  FakeLayer* skipped = fake("S", {"a", "s"});
  skipped->skipped = true;
  FakeLayer* marked = fake("M", {"a", "m"});
  marked->computedByProducer = true;
  reshape("R", "a", "r");
  fake("B", {"a", "r", "output"});
  net->outputNames.push_back("output");
  MemoryPlanner planner(net.get(), false);
  lifetimesOnly(planner);
  EXPECT_NE(lifetimeOf(planner, "a"), nullptr);
  for (const char* name : {"in", "s", "m", "r", "output"}) {
    EXPECT_EQ(lifetimeOf(planner, name), nullptr) << name;
  }
  EXPECT_EQ(lifetimeOf(planner, "a")->bytes, 64);
}

TEST_F(PlannerNet, ReshapeStandsForTheReadersOfItsOutput) {
  input("in", 16);
  fake("A", {"in", "a"});            // 0
  reshape("R", "a", "r");            // 1
  for (int i = 0; i < 5; ++i) fake("F" + std::to_string(i), {"in", "f" + std::to_string(i)});  // 2-6
  fake("B", {"r", "b"});             // 7
  MemoryPlanner planner(net.get(), false);
  lifetimesOnly(planner);
  const TensorLifetime* a = lifetimeOf(planner, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->first, 0);
  EXPECT_EQ(a->last, 7);
}

TEST_F(PlannerNet, ReshapeChainToTheGraphOutputLivesToTheEnd) {
  input("in", 16);
  fake("A", {"in", "t"}, 1.0f);      // 0
  reshape("R1", "t", "u");           // 1
  reshape("R2", "u", "output");      // 2: the graph output is a view of t
  fake("B", {"in", "s"}, 2.0f);      // 3: same size as t, written after it
  fake("C", {"s", "z"}, 3.0f);       // 4
  net->outputNames = {"output", "z"};
  {
    MemoryPlanner planner(net.get(), false);
    lifetimesOnly(planner);
    const TensorLifetime* t = lifetimeOf(planner, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->first, 0);
    EXPECT_EQ(t->last, 4);
  }
  ASSERT_TRUE(net->prepare());
  EXPECT_NE(net->tensors["t"].buffers[kDataFp32], net->tensors["s"].buffers[kDataFp32]);
  ASSERT_TRUE(net->run(nullptr));
  const auto* out = static_cast<const float*>(net->tensors["output"].buffers[kDataFp32]);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 1.0f);  // A's values, not overwritten by B
  EXPECT_EQ(out[15], 1.0f);
}

TEST_F(PlannerNet, ByteSizesAreComputedIn64Bits) {
  // 2^30 floats are 2^32 bytes: a 32-bit product would give 0 and group the tensor with the
  // unshaped ones.
  input("in", 16);
  shapeTensor(&net->tensors["in"], 1, 1024, 1024, 1024);
  fake("A", {"in", "big"});        // 0: [0, 0]
  fake("B", {"unshaped", "empty"});  // 1: [1, 1], 0 bytes
  MemoryPlanner planner(net.get(), false);
  lifetimesOnly(planner);
  ASSERT_NE(lifetimeOf(planner, "big"), nullptr);
  ASSERT_NE(lifetimeOf(planner, "empty"), nullptr);
  EXPECT_EQ(lifetimeOf(planner, "big")->bytes, int64_t{1} << 32);
  EXPECT_EQ(lifetimeOf(planner, "empty")->bytes, 0);
  planner.groupBlocks();
  ASSERT_EQ(planner.blocks.size(), 2u);
  EXPECT_EQ(planner.blocks[0].bytes, int64_t{1} << 32);
  EXPECT_EQ(planner.blocks[0].members.size(), 1u);
}

TEST_F(PlannerNet, LastIsNeverBelowFirst) {
  input("in", 16);
  fake("A", {"in", "a"});
  fake("B", {"in", "unread"});
  reshape("R", "a", "dangling");  // a Reshape whose output nobody reads
  MemoryPlanner planner(net.get(), false);
  lifetimesOnly(planner);
  for (const char* name : {"a", "unread"}) {
    const TensorLifetime* l = lifetimeOf(planner, name);
    ASSERT_NE(l, nullptr) << name;
    EXPECT_GE(l->last, l->first) << name;
  }
  EXPECT_EQ(lifetimeOf(planner, "unread")->last, 1);
}

TEST_F(PlannerNet, LaterWriterKeepsTheTensorAliveWhileItWrites) {
  input("in", 16);
  fake("P", {"in", "y"}, -5.0f);  // 0: y, read by nobody afterwards
  fake("Q", {"in", "z"}, 3.0f);   // 1: z, same size, read at 3
  NodeBuilder a("Relu", "Relu");
  a.io({"y", "y"}).param(0, ActivationKind::ReLU);
  net->addLayer(new FakeActivation(a.def(), &net->tensors, &net->constants, &log));  // 2: writes y
  FakeLayer* r = fake("R", {"z", "output"});  // 3
  net->outputNames.push_back("output");
  ASSERT_TRUE(net->prepare());
  EXPECT_NE(net->tensors["y"].buffers[kDataFp32], net->tensors["z"].buffers[kDataFp32]);
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(r->seen, std::vector<float>{3.0f});  // not the activation's 0
}

TEST_F(PlannerNet, ActivationInPlaceOnAReshapeViewKeepsTheViewedTensorAlive) {
  // The activation attached to R writes, through R's view, into t's buffer at 3, and no layer reads
  // the view afterwards. Were t's interval to end at its producer, s (same size, written at 1, read
  // at 4) would share t's buffer and the activation would clamp s before C reads it.
  input("in", 16);
  fake("A", {"in", "t"}, -5.0f);   // 0
  fake("B", {"in", "s"}, -3.0f);   // 1
  core::Reshape* r = reshape("R", "t", "r");  // 2
  NodeBuilder a("Relu", "Relu");
  a.io({"r", "r"}).param(0, ActivationKind::ReLU);
  auto* act = new FakeActivation(a.def(), &net->tensors, &net->constants, &log);
  net->addLayer(act);  // 3
  ASSERT_EQ(r->postOps, std::vector<Layer*>{act});
  FakeLayer* c = fake("C", {"s", "output"});  // 4
  net->outputNames.push_back("output");
  ASSERT_TRUE(net->prepare());
  EXPECT_NE(net->tensors["t"].buffers[kDataFp32], net->tensors["s"].buffers[kDataFp32]);
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(log.count("forward:Relu"), 1);
  EXPECT_EQ(c->seen, std::vector<float>{-3.0f});
}

TEST_F(PlannerNet, InPlaceTensorWithoutWriterKeepsItsData) {
  // "zz" is filled from outside, then an activation runs in place on it. If it were planned, it would
  // share c's block (same size, disjoint interval) and lose its data when bound.
  shapeTensor(&net->tensors["zz"], 1, 1, 1, 16);
  NodeBuilder a("Relu", "Relu");
  a.io({"zz", "zz"}).param(0, ActivationKind::ReLU);
  net->addLayer(new FakeActivation(a.def(), &net->tensors, &net->constants, &log));  // 0
  FakeLayer* l1 = fake("L1", {"zz", "b"}, 1.0f);                                      // 1
  fake("L2", {"b", "c"}, 2.0f);                                                        // 2
  fake("L3", {"c", "d"}, 3.0f);                                                        // 3
  net->outputNames.push_back("d");
  auto* data = static_cast<float*>(net->tensors["zz"].ensureBuffer(kDataFp32));
  for (int i = 0; i < 16; ++i) data[i] = 5.0f;
  ASSERT_TRUE(net->prepare());
  EXPECT_EQ(net->tensors["zz"].buffers[kDataFp32], data);
  EXPECT_FALSE(net->tensors["zz"].sharedBuffer);
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(l1->seen, std::vector<float>{5.0f});
}

TEST_F(PlannerNet, BindingPointsMembersIntoTheOwnersBuffer) {
  for (bool fp16 : {false, true}) {
    net.reset(new Net(new RecordingRunEnv(&log, fp16)));
    input("in", 16);
    fake("A", {"in", "a"}, 1.0f);   // a [0, 1]
    fake("B", {"a", "b"}, 2.0f);    // b [1, 2]
    fake("C", {"b", "c"}, 3.0f);    // c [2, 3]: shares with a
    fake("D", {"c", "output"}, 4.0f);
    net->outputNames.push_back("output");
    ASSERT_TRUE(net->prepare());
    const int slot = fp16 ? kDataFp16 : kDataFp32;
    const int other = fp16 ? kDataFp32 : kDataFp16;
    Tensor& a = net->tensors["a"];
    Tensor& b = net->tensors["b"];
    Tensor& c = net->tensors["c"];
    ASSERT_NE(a.buffers[slot], nullptr);
    EXPECT_EQ(c.buffers[slot], a.buffers[slot]);
    EXPECT_FALSE(a.sharedBuffer);  // the owner, smallest name
    EXPECT_TRUE(c.sharedBuffer);
    EXPECT_FALSE(c.external[slot]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.buffers[slot]) % 64, 0u);
    EXPECT_NE(b.buffers[slot], a.buffers[slot]);
    EXPECT_EQ(a.buffers[other], nullptr);
    EXPECT_EQ(c.buffers[other], nullptr);
    EXPECT_EQ(net->tensors["output"].buffers[slot], nullptr);  // left to its first use
    ASSERT_TRUE(net->run(nullptr));
    const auto* out = net->tensors["output"].buffers[slot];
    ASSERT_NE(out, nullptr);
    // Destroying the network frees the block once, through its owner (ASan checks the rest).
  }
}

TEST_F(PlannerNet, PackedMembersLandAtTheirOffsets) {
  input("in", 256);  // 1 x 1 x 1 x 256 floats: 1024 bytes
  shapeTensor(&net->tensors["in"], 1, 4, 4, 16);
  fake("A", {"in", "big"});  // 0: big [0, 1]
  fake("B", {"big", "x"});   // 1: x [1, 3]
  auto pool = [&](const std::string& name, const std::string& out) {
    NodeBuilder node(name, "MaxPool");
    node.io({"x", out}).param(0, 2).param(1, 2).param(6, 2).param(7, 2);
    net->addLayer(new testing_support::TestPooling(node.def(), &net->tensors, &net->constants));
  };
  pool("P", "small");        // 2: 1 x 2 x 2 x 16, 256 bytes, [2, 4]
  pool("P2", "small2");      // 3: [3, 4]
  fake("T", {"small", "small2", "output"});  // 4
  net->outputNames.push_back("output");
  ASSERT_TRUE(net->prepare());
  // x overlaps both small tensors; big does not, and takes both side by side.
  const auto* big = static_cast<const uint8_t*>(net->tensors["big"].buffers[kDataFp32]);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(net->tensors["small2"].buffers[kDataFp32], big);
  EXPECT_EQ(net->tensors["small"].buffers[kDataFp32], big + 256);
  EXPECT_TRUE(net->tensors["small"].sharedBuffer);
  EXPECT_NE(net->tensors["x"].buffers[kDataFp32], big);
}

// A layer whose shape rule keeps the shapes set by hand.
struct HandShapedLayer : FakeLayer {
  using FakeLayer::FakeLayer;
  bool reshape() override { return true; }
};

TEST_F(PlannerNet, BlockThatCannotBeAllocatedIsReportedAndPreparationGoesOn) {
  input("in", 16);
  for (const char* name : {"A", "B"}) {
    NodeBuilder node(name, "Fake");
    node.io(name[0] == 'A' ? std::vector<std::string>{"in", "a"} : std::vector<std::string>{"a", "output"});
    net->addLayer(new HandShapedLayer(node.def(), &net->tensors, &net->constants, &log));
  }
  net->outputNames.push_back("output");
  // 2^36 floats (256 GiB), set by hand: the shape rules refuse a count that does not fit the size
  // field (and a refused shape fails the preparation, hence the layers that keep it), and no
  // allocation of that size succeeds.
  const int32_t huge[4] = {1, 1024, 1024, 65536};
  Tensor& a = net->tensors["a"];
  std::copy(huge, huge + 4, a.dims);
  std::copy(huge, huge + 4, net->tensors["in"].dims);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(net->prepare());  // the banner does not change the result
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n*********************************Memomy Plan Failed"
            "************************************************\n");
  EXPECT_EQ(a.buffers[kDataFp32], nullptr);
  EXPECT_FALSE(a.sharedBuffer);
}

TEST(Planner, PlanWithoutNetworkFails) {
  MemoryPlanner planner(nullptr, false);
  EXPECT_FALSE(planner.plan());
  planner.lifetimes["a"] = lifetime(64, 0, 0);
  planner.clear();
  EXPECT_TRUE(planner.lifetimes.empty());
  EXPECT_EQ(planner.net, nullptr);
}

TEST_F(PlannerNet, PlanNumbersOnlyTheLayersThatRun) {
  input("in", 4);
  FakeLayer* a = fake("A", {"in", "a"});
  FakeLayer* s = fake("S", {"a", "s"});
  FakeLayer* b = fake("B", {"a", "b"});
  s->skipped = true;
  s->index = 42;
  MemoryPlanner planner(net.get(), false);
  ASSERT_TRUE(planner.plan());
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(s->index, 42);
  EXPECT_EQ(b->index, 1);
}

}  // namespace
}  // namespace face_roi
