#include "runtime/net.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core_layers.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::addConstant;
using testing_support::EventLog;
using testing_support::FakeConv;
using testing_support::FakeLayer;
using testing_support::NodeBuilder;
using testing_support::RecordingRunEnv;
using testing_support::shapeTensor;

// A network of `count` fake layers in a chain: L<i> reads t<i> and writes t<i+1>; t0 is the graph
// input (1 x 2 x 2 x 4) and the last tensor the graph output.
struct NetFixture : ::testing::Test {
  void build(int count, bool fp16 = false) {
    env = new RecordingRunEnv(&log, fp16);
    net.reset(new Net(env));
    net->inputNames.push_back("t0");
    shapeTensor(&net->tensors["t0"], 1, 2, 2, 4);
    for (int i = 0; i < count; ++i) {
      NodeBuilder node("L" + std::to_string(i), "Fake");
      node.io({"t" + std::to_string(i), "t" + std::to_string(i + 1)});
      auto* layer = new FakeLayer(node.def(), &net->tensors, &net->constants, &log);
      layer->fill = static_cast<float>(i + 1);
      net->addLayer(layer);
      fakes.push_back(layer);
    }
    net->outputNames.push_back("t" + std::to_string(count));
  }

  std::vector<std::string> forwards() const {
    std::vector<std::string> names;
    for (const std::string& e : log.events) {
      if (e.rfind("forward:", 0) == 0) names.push_back(e.substr(8));
    }
    return names;
  }

  EventLog log;
  RecordingRunEnv* env = nullptr;
  std::unique_ptr<Net> net;
  std::vector<FakeLayer*> fakes;
};

TEST_F(NetFixture, NewNetworkHoldsTheZeroConstant) {
  build(0);
  ASSERT_EQ(net->constants.size(), 1u);
  const Tensor& zero = net->constants[kZeroTensorName];
  EXPECT_EQ(std::vector<int32_t>(zero.dims, zero.dims + 4), (std::vector<int32_t>{1, 1, 1, 1024}));
  EXPECT_EQ(zero.size, 1024);
  EXPECT_EQ(zero.format, 0);
  const auto* data = static_cast<const float*>(zero.buffers[kDataFp32]);
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(data[i], 0.0f);
  EXPECT_EQ(net->labelMask, 7);
  EXPECT_FALSE(net->profile);
  EXPECT_FALSE(net->dump);
}

TEST_F(NetFixture, AddLayerNumbersByListPosition) {
  build(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fakes[i]->index, i);
  EXPECT_FALSE(net->addLayer(nullptr));
  EXPECT_EQ(net->layers.size(), 3u);
}

TEST_F(NetFixture, RunBeforePrepareRefuses) {
  build(2);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(net->run(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not ready to run!\n");
  EXPECT_TRUE(forwards().empty());
}

TEST_F(NetFixture, PrepareRunsTheHooksInOrderAndOnlyOnce) {
  build(2);
  fakes[0]->flops = 5;  // kept: the Layer shape rule does not touch flops
  ASSERT_TRUE(net->prepare());
  EXPECT_EQ(log.events, (std::vector<std::string>{"beginPrepare", "endPrepare", "finishPrepare"}));
  EXPECT_TRUE(net->ready);
  EXPECT_TRUE(net->prepared);
  EXPECT_EQ(net->totalFlops, 5u);
  EXPECT_EQ(net->totalMemoryBytes, 2u * 16 * 4);

  fakes[1]->flops = 100;
  EXPECT_TRUE(net->prepare());
  EXPECT_EQ(log.events.size(), 3u);  // no hook called again
  EXPECT_EQ(net->totalFlops, 5u);
  EXPECT_EQ(net->totalMemoryBytes, 2u * 16 * 4);
}

TEST_F(NetFixture, FailedFirstPrepareLeavesTheNetworkUnready) {
  build(1);
  env->finishPrepareResult = false;
  EXPECT_FALSE(net->prepare());
  EXPECT_FALSE(net->ready);
  EXPECT_TRUE(net->prepared);
  env->finishPrepareResult = true;
  EXPECT_TRUE(net->prepare());  // returns at once, whatever the first outcome was
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(net->run(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not ready to run!\n");
}

// A layer whose own preparation reports failure (the core classes never do; a level below may).
class FailingPrepareLayer : public FakeLayer {
 public:
  using FakeLayer::FakeLayer;
  bool prepare(core::RunEnv* env) override {
    FakeLayer::prepare(env);
    return false;
  }
};

TEST_F(NetFixture, FailingLayerPrepareFailsThePreparationButEveryStepStillRuns) {
  build(0);
  NodeBuilder node("Bad", "Fake");
  node.io({"t0", "t1"});
  net->addLayer(new FailingPrepareLayer(node.def(), &net->tensors, &net->constants, &log));
  NodeBuilder next("Next", "Fake");
  next.io({"t1", "t2"});
  auto* after = new FakeLayer(next.def(), &net->tensors, &net->constants, &log);
  net->addLayer(after);
  net->outputNames = {"t2"};
  EXPECT_FALSE(net->prepare());
  EXPECT_FALSE(net->ready);
  EXPECT_TRUE(net->prepared);
  // The later layer was still prepared (t1 took t0's 1 x 2 x 2 x 4 through the failing one) and
  // every hook was called, the closing one included.
  EXPECT_EQ(after->memoryBytes, 16u * 4);
  EXPECT_EQ(log.events, (std::vector<std::string>{"beginPrepare", "endPrepare", "finishPrepare"}));
}

TEST_F(NetFixture, SkippedLayersAreNeitherPreparedNorRun) {
  build(3);
  fakes[1]->skipped = true;
  fakes[2]->computedByProducer = true;
  shapeTensor(&net->tensors["t2"], 1, 1, 1, 3);  // L1 does not shape it
  ASSERT_TRUE(net->prepare());
  EXPECT_EQ(fakes[1]->memoryBytes, 0u);
  EXPECT_EQ(fakes[2]->memoryBytes, 12u);  // only marked: prepared like the others
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(forwards(), std::vector<std::string>{"L0"});
}

TEST_F(NetFixture, RunCallsLayersInOrderThenFinishRun) {
  build(3);
  ASSERT_TRUE(net->prepare());
  log.events.clear();
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"forward:L0", "forward:L1", "forward:L2", "finishRun"}));
  // The graph output holds what the last layer wrote.
  const auto* out = static_cast<const float*>(net->tensors["t3"].buffers[kDataFp32]);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(fakes[2]->seen, std::vector<float>{2.0f});
}

TEST_F(NetFixture, FailingLayerDoesNotStopTheLoop) {
  build(3);
  fakes[1]->result = 0;
  ASSERT_TRUE(net->prepare());
  EXPECT_FALSE(net->run(nullptr));
  EXPECT_EQ(forwards(), (std::vector<std::string>{"L0", "L1", "L2"}));
}

TEST_F(NetFixture, FlushFollowsEveryEighthListPosition) {
  struct Case {
    int skippedAt;  // -1: none
    std::vector<std::string> flushedAfter;
  };
  const Case cases[] = {{-1, {"L8", "L16"}}, {8, {"L16"}}, {0, {"L8", "L16"}}, {20, {"L8", "L16"}}};
  for (const Case& c : cases) {
    log.events.clear();
    fakes.clear();
    build(21);
    if (c.skippedAt >= 0) fakes[c.skippedAt]->skipped = true;
    ASSERT_TRUE(net->prepare());
    log.events.clear();
    ASSERT_TRUE(net->run(nullptr));
    std::vector<std::string> after;
    for (size_t i = 1; i < log.events.size(); ++i) {
      if (log.events[i] == "flush") after.push_back(log.events[i - 1].substr(8));
    }
    EXPECT_EQ(after, c.flushedAfter) << c.skippedAt;
  }
}

TEST_F(NetFixture, EmptyNetworkPreparesAndRuns) {
  build(0);
  EXPECT_TRUE(net->prepare());
  EXPECT_EQ(log.count("beginPrepare"), 1);
  EXPECT_EQ(log.count("finishPrepare"), 1);
  log.events.clear();
  EXPECT_TRUE(net->run(nullptr));
  EXPECT_EQ(log.events, std::vector<std::string>{"finishRun"});
}

TEST_F(NetFixture, FindLayerByExactName) {
  build(3);
  int position = -1;
  EXPECT_EQ(net->findLayer("L2", &position), fakes[2]);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(net->findLayer("l2", nullptr), nullptr);
  EXPECT_EQ(net->findLayer("", nullptr), nullptr);
  fakes[1]->name = "";
  EXPECT_EQ(net->findLayer("", &position), fakes[1]);
  EXPECT_EQ(position, 1);
}

TEST_F(NetFixture, ClearEmptiesLayersAndMapsButKeepsFlags) {
  build(2);
  ASSERT_TRUE(net->prepare());
  EXPECT_TRUE(net->clear());
  EXPECT_TRUE(net->layers.empty());
  EXPECT_TRUE(net->tensors.empty());
  EXPECT_TRUE(net->constants.empty());
  EXPECT_TRUE(net->prepared);
  EXPECT_EQ(net->inputNames, std::vector<std::string>{"t0"});
  EXPECT_TRUE(net->run(nullptr));  // still ready: nothing left to run
}

TEST_F(NetFixture, ConstantsAreBroughtToTheRunPrecision) {
  for (bool fp16 : {false, true}) {
    log.events.clear();
    fakes.clear();
    build(1, fp16);
    Tensor* w = addConstant(&net->constants, "w", 1, 1, 1, 8, 1.5f);
    Tensor& halfOnly = net->constants["h"];
    halfOnly.setDims(1, 1, 1, 4);
    auto* half = static_cast<uint16_t*>(halfOnly.allocateBuffer(kDataFp16, 4));
    for (int i = 0; i < 4; ++i) half[i] = 0x4000;  // 2.0
    ASSERT_TRUE(net->prepare());
    if (fp16) {
      const auto* data = static_cast<const uint16_t*>(w->buffers[kDataFp16]);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data[7], 0x3e00);  // 1.5
      EXPECT_NE(w->buffers[kDataFp32], nullptr);  // the other precision stays
      EXPECT_EQ(halfOnly.buffers[kDataFp32], nullptr);
    } else {
      EXPECT_EQ(w->buffers[kDataFp16], nullptr);
      const auto* data = static_cast<const float*>(halfOnly.buffers[kDataFp32]);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data[3], 2.0f);
    }
  }
}

TEST_F(NetFixture, ZeroBiasIsWidenedBeforeTheHalfPrecisionCopy) {
  build(0, true);
  addConstant(&net->constants, "w", 1500, 1, 1, 4);
  NodeBuilder node("Conv_0", "Conv");
  node.io({"t0", "y"}).weights({"w"}).param(0, 1).param(1, 1).param(6, 1).param(7, 1);
  auto* conv = new FakeConv(node.def(), &net->tensors, &net->constants);
  net->addLayer(conv);
  ASSERT_TRUE(net->prepare());
  const Tensor& zero = net->constants[kZeroTensorName];
  EXPECT_GE(zero.elementCount(), 1500);
  const auto* half = static_cast<const uint16_t*>(zero.buffers[kDataFp16]);
  ASSERT_NE(half, nullptr);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(half[i], 0) << i;
  EXPECT_EQ(net->tensors["y"].dims[3], 1500);
}

TEST_F(NetFixture, ProfilePrintsOneTimingLinePerLayer) {
  build(2);
  net->profile = true;
  fakes[0]->signature = "sig";
  ASSERT_TRUE(net->prepare());
  log.events.clear();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(net->run(nullptr));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.count("finishLayer"), 2);
  // The label is padded to 80 columns: name, ":" type, "_" signature.
  const std::string first = "L0:Fake_sig" + std::string(80 - 11, ' ') + " cost:  ";
  EXPECT_EQ(out.compare(0, first.size(), first), 0) << out;
  EXPECT_NE(out.find("ms\nL1:Fake_"), std::string::npos) << out;

  // quiet turns the timing off.
  env->quiet = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A layer whose shape could not be inferred (a Reshape with two free target entries, or a layer that
// reports it) leaves the network unready: it must not run on stale shapes.
TEST_F(NetFixture, FailedShapeInferenceLeavesTheNetworkUnready) {
  for (int failing : {0, 1}) {
    SCOPED_TRACE(failing);
    log.events.clear();
    fakes.clear();
    build(2);
    if (failing == 0) {
      NodeBuilder node("R", "Reshape");
      node.io({"t2", "t3"}).param(0, 1).param(1, 0).param(2, -1).param(3, 16);
      net->addLayer(new core::Reshape(node.def(), &net->tensors, &net->constants));
    } else {
      // The graph input's count does not fit the size field: the default shape rule refuses it.
      net->tensors["t0"].dims[3] = 1 << 30;
      net->tensors["t0"].dims[2] = 1 << 10;
    }
    EXPECT_FALSE(net->prepare());
    EXPECT_FALSE(net->ready);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(net->run(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not ready to run!\n");
    EXPECT_TRUE(forwards().empty());
  }
}

TEST_F(NetFixture, LabelMaskChoosesTheLabelParts) {
  build(1);
  net->profile = true;
  net->labelMask = 2;
  ASSERT_TRUE(net->prepare());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(net->run(nullptr));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(":Fake ", 0), 0u) << out;
}

TEST_F(NetFixture, DumpPrintsTheListedLayersOutputs) {
  for (bool fp16 : {false, true}) {
    fakes.clear();
    build(2, fp16);
    net->dump = true;
    net->dumpNames.push_back("L1");
    net->labelMask = 1;
    ASSERT_TRUE(net->prepare());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(net->run(nullptr));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Output t2 is 1 x 2 x 2 x 4 filled with 2; the first row of the channel-major copy holds w = 2
    // values.
    const std::string formats =
        fp16 ? "fp16 tensor format: 0\n" : "fp32 tensor format: 1\n";
    EXPECT_EQ(out, "L1 output0(n:1, c:4, h:2, w:2):\n" + formats + "2.000000,2.000000,\n\n");
    // The output itself stays in the plain layout its readers take, and gets no buffer of the other
    // precision (one put into a tensor that shares a planned block would never be freed).
    EXPECT_EQ(net->tensors["t2"].format, 0);
    EXPECT_EQ(net->tensors["t2"].buffers[fp16 ? kDataFp32 : kDataFp16], nullptr);
    std::FILE* file = std::fopen("dump_node.bin", "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    EXPECT_EQ(std::ftell(file), 16 * (fp16 ? 2 : 4));
    std::fclose(file);
    std::remove("dump_node.bin");
  }
}

}  // namespace
}  // namespace face_roi
