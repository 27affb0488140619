// The embedded face network: what the loader and the graph rewriting make of the compiled tables,
// checked against the Python model of the rewriting (tools/model/check.py), and what the network
// computes in single precision, checked against PyTorch (the reference fixture of tests/model/) and
// against the NumPy interpreter of the tables on real face pictures. Runs on both emulated processors:
// the single-precision path must not touch half-precision arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cpu_info.h"
#include "runtime/layer_registry.h"
#include "runtime/fused_activation.h"
#include "runtime/memory_planner.h"
#include "runtime/model/embedded_model.h"
#include "tests/runtime/embedded_net_support.h"
#include "tests/runtime/fixtures/net_fixtures.h"

namespace face_roi {
namespace {

using testing_support::buildNet;
using testing_support::checkFacePictures;
using testing_support::checkReferenceFixture;



// Single precision: PyTorch and the interpreter sum in other orders, and the network's exponentials
// (swish, sigmoid) are vector approximations. Measured worst case 1.8e-5 of a column's scale against
// PyTorch, 2.0e-5 against the interpreter.
constexpr double kFp32Bound = 1e-4;

std::string joined(const std::vector<Tensor*>& tensors) {
  std::string s;
  for (const Tensor* t : tensors) s += (s.empty() ? "" : ",") + t->name;
  return s;
}

std::string joined(const std::vector<Layer*>& layers) {
  std::string s;
  for (const Layer* l : layers) s += (s.empty() ? "" : ",") + l->name;
  return s;
}

TEST(EmbeddedNet, BuildsAndPreparesTheRewrittenNetwork) {
  std::string printed;
  auto net = buildNet(&printed);
  ASSERT_NE(net, nullptr);
  // Every node has a layer: the registry reported nothing.
  EXPECT_EQ(printed, cpuInfo().fp16Arithmetic ? "fp 16 is 1\n" : "fp 16 is 0\n");
  EXPECT_EQ(net->env->fp16, cpuInfo().fp16Arithmetic);
  EXPECT_EQ(net->layers.size(), 394u);
  EXPECT_EQ(net->constants.size(), 207u);
  EXPECT_EQ(net->inputNames, std::vector<std::string>{"input"});
  EXPECT_EQ(net->outputNames, std::vector<std::string>{"output"});
  const Tensor& input = net->tensors["input"];
  EXPECT_EQ(std::vector<int32_t>(input.dims, input.dims + 4), (std::vector<int32_t>{1, 128, 128, 3}));
  EXPECT_EQ(input.size, 49152);
  EXPECT_EQ(input.buffers[kDataFp32], nullptr);

  int skipped = 0, made = 0;
  for (const Layer* layer : net->layers) skipped += layer->skipped ? 1 : 0;
  EXPECT_EQ(skipped, 102);
  // The layers made from records carry their node number; the 13 made by the rewriting 0.
  for (int i = 0; i < kEmbeddedNodeCount; ++i) {
    Layer* layer = net->findLayer(kEmbeddedNodes[i].name, nullptr);
    ASSERT_NE(layer, nullptr) << kEmbeddedNodes[i].name;
    EXPECT_EQ(layer->index, i) << layer->name;
  }
  for (const Layer* layer : net->layers) {
    if (layer->type == "ShuffleSplit2") {
      ++made;
      EXPECT_EQ(layer->index, 0) << layer->name;
    }
  }
  EXPECT_EQ(made, 13);

  ASSERT_TRUE(net->prepare());
  EXPECT_TRUE(net->ready);
  int runs = 0;
  for (const Layer* layer : net->layers) runs += runsItself(*layer) ? 1 : 0;
  EXPECT_EQ(runs, 292);
  MemoryPlanner planner(net.get(), net->env->fp16);
  planner.computeLifetimes(net.get());
  EXPECT_EQ(planner.lifetimes.size(), 184u);
}

TEST(EmbeddedNet, RewritingAgreesWithThePythonModelOfItsRules) {
  auto net = buildNet();
  ASSERT_EQ(static_cast<int>(net->layers.size()), fixture::kRewrittenLayerCount)
      << "regenerate the fixture: /usr/bin/python3 tests/runtime/fixtures/make_net_fixtures.py";
  for (int i = 0; i < fixture::kRewrittenLayerCount; ++i) {
    const fixture::RewrittenLayer& want = fixture::kRewrittenLayers[i];
    const Layer* layer = net->layers[i];
    SCOPED_TRACE(std::to_string(i) + " " + want.name);
    ASSERT_EQ(layer->name, want.name);
    EXPECT_EQ(layer->type, want.type);
    EXPECT_EQ(layer->skipped, want.skipped);
    EXPECT_EQ(joined(layer->inputs), want.inputs);
    EXPECT_EQ(joined(layer->outputs), want.outputs);
    EXPECT_EQ(joined(layer->postOps), want.postOps);
  }
  ASSERT_TRUE(net->prepare());
  MemoryPlanner planner(net.get(), net->env->fp16);
  planner.computeLifetimes(net.get());
  std::vector<std::string> planned;
  for (const auto& entry : planner.lifetimes) planned.push_back(entry.first);
  EXPECT_EQ(planned, std::vector<std::string>(fixture::kPlannedTensors,
                                              fixture::kPlannedTensors + fixture::kPlannedTensorCount));
}

TEST(EmbeddedNet, LoadingCopiesNoConstantAndNetworksShareTheStoredData) {
  auto first = buildNet();
  auto second = buildNet();
  for (const TensorDef& record : kEmbeddedTensors) {
    SCOPED_TRACE(record.name);
    const int slot = slotForDataKind(record.dataType);
    for (Net* net : {first.get(), second.get()}) {
      const Tensor& t = net->constants[record.name];
      EXPECT_EQ(t.buffers[slot], record.data);
      EXPECT_TRUE(t.external[slot]);
      EXPECT_EQ(std::vector<int32_t>(t.dims, t.dims + 4), std::vector<int32_t>(record.dims, record.dims + 4));
      EXPECT_EQ(t.format, record.format);
      for (int other = 0; other < kDataTypeCount; ++other) {
        if (other != slot) {
          EXPECT_EQ(t.buffers[other], nullptr);
        }
      }
    }
  }
  // One layer per node and the rewriting's own: no node was made twice.
  std::set<std::string> names;
  for (const Layer* layer : first->layers) EXPECT_TRUE(names.insert(layer->name).second) << layer->name;
  // The two networks are independent apart from the stored data.
  EXPECT_NE(&first->tensors["input"], &second->tensors["input"]);
  EXPECT_NE(first->layers[0], second->layers[0]);
}

TEST(EmbeddedNet, OnlyKindZeroBuildsANetwork) {
  for (int kind : {1, 2, -1}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(buildEmbeddedNet(kind), nullptr) << kind;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << kind;
  }
}

TEST(EmbeddedNet, WithAnEmptyRegistryEveryNodeIsReportedAndTheEmptyNetworkRuns) {
  auto& map = layerRegistry().maps[arm::RunEnv::kBackendKind];
  const auto saved = map;
  map.clear();
  std::string printed;
  auto net = buildNet(&printed);
  map = saved;
  ASSERT_NE(net, nullptr);
  std::string expected = cpuInfo().fp16Arithmetic ? "fp 16 is 1\n" : "fp 16 is 0\n";
  for (const NodeDef& node : kEmbeddedNodes) expected += std::string("Implementation not exists: [2,") + node.type + "]\n";
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(net->layers.empty());
  EXPECT_EQ(net->constants.size(), 207u);
  EXPECT_TRUE(net->prepare());
  EXPECT_TRUE(net->run(nullptr));
}

TEST(EmbeddedNet, Fp32DumpLeavesAPlannedOutputAsItWas) {
  auto net = buildNet();
  net->env->fp16 = false;
  testing_support::checkDumpOfAPlannedOutput(net.get());
}

TEST(EmbeddedNet, Fp32ComputesWhatPyTorchComputes) {
  auto net = buildNet();
  net->env->fp16 = false;  // single precision on either processor
  RecordProperty("worst_fp32_reference", std::to_string(checkReferenceFixture(net.get(), kFp32Bound)));
}

TEST(EmbeddedNet, Fp32OnRealFacesComputesWhatTheInterpreterComputes) {
  ASSERT_FACE_FIXTURE_CURRENT();
  auto net = buildNet();
  net->env->fp16 = false;
  RecordProperty("worst_fp32_faces", std::to_string(checkFacePictures(net.get(), kFp32Bound)));
}

}  // namespace
}  // namespace face_roi
