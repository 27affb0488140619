/*
 * Checks when a producer layer may apply an attached activation itself and when that activation
 * must still run as its own layer. The first test asks fusablePostOp directly. The FusedNet tests
 * build a small chain in a Net, prepare it, run it twice and count the "forward:" events in a
 * shared log. The last test sets the two marks by hand on a lone activation.
 */
#include "runtime/fused_activation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(FusablePostOp, OnlyTheFirstAttachedActivationOfASupportedKind) {
  struct Case {
    // With {Sigmoid, ReLU} the expected answer is null: the search may not pass over the first
    // activation to reach a later one, since applying the later one early would change the order
    // of the operations.
    std::vector<int32_t> kinds;  // attached in this order; 0 stands for a non-activation layer
    uint32_t supported;
    bool found;
  };
  const Case cases[] = {
      {{ActivationKind::ReLU}, kArmFusableKinds, true},
      {{ActivationKind::Sigmoid}, kArmFusableKinds, false},
      {{ActivationKind::BoundedReLU}, kArmFusableKinds, false},
      {{ActivationKind::BoundedReLU}, kSimdFusableKinds, true},
      {{ActivationKind::LeakyReLU}, kSimdFusableKinds, true},
      {{ActivationKind::Swish}, kSimdFusableKinds, false},
      {{ActivationKind::Sigmoid, ActivationKind::ReLU}, kSimdFusableKinds, false},
      {{0}, kSimdFusableKinds, false},
      {{}, kSimdFusableKinds, false},
  };
  for (const Case& c : cases) {
    TensorMap tensors, constants;
    EventLog log;
    NodeBuilder p("P", "Fake");
    p.io({"x", "y"});
    FakeLayer producer(p.def(), &tensors, &constants, &log);
    // Owns the attached layers, while the producer's postOps holds plain pointers to them. It is
    // declared after the maps and the log, so the layers are destroyed before the things they
    // point to.
    std::vector<std::unique_ptr<Layer>> attached;
    for (int32_t kind : c.kinds) {
      NodeBuilder a("A" + std::to_string(attached.size()), kind == 0 ? "Fake" : "Activation");
      a.io({"y", "y"}).param(0, kind);
      // A plain FakeLayer has to be attached by hand. A FakeActivation is not, because
      // constructing it on the producer's output already attaches it.
      if (kind == 0) {
        attached.emplace_back(new FakeLayer(a.def(), &tensors, &constants, &log));
        producer.addPostOp(attached.back().get());
      } else {
        attached.emplace_back(new FakeActivation(a.def(), &tensors, &constants, &log));
      }
    }
    FakeActivation* act = fusablePostOp<FakeActivation>(producer, c.supported);
    if (c.found) {
      EXPECT_EQ(act, attached[0].get()) << c.kinds.size();
    } else {
      EXPECT_EQ(act, nullptr) << c.kinds.size();
    }
  }
}

// A producer that applies an attached ReLU in its store, followed by the in-place activation.
struct FusedNet : ::testing::Test {
  // Replaces the whole network, so the layer pointers from an earlier build must not be used
  // afterwards. The log outlives a rebuild and keeps its old events until a test clears it.
  void build(int32_t kind, FusedMark mark, bool secondActivation = false) {
    net.reset(new Net(new RecordingRunEnv(&log)));
    shapeTensor(&net->tensors["x"], 1, 1, 1, 8);
    NodeBuilder p("Conv_0", "Fake");
    p.io({"x", "y"});
    producer = new FakeLayer(p.def(), &net->tensors, &net->constants, &log);
    // A negative fill makes the activation visible: if nobody applied the ReLU, the reader would
    // see -2 instead of 0.
    producer->fill = -2.0f;
    producer->applyFused = true;
    producer->mark = mark;
    net->addLayer(producer);
    NodeBuilder a("Act_1", "Activation");
    a.io({"y", "y"}).param(0, kind);
    act = new FakeActivation(a.def(), &net->tensors, &net->constants, &log);
    net->addLayer(act);
    if (secondActivation) {
      NodeBuilder b("Act_2", "Activation");
      b.io({"y", "y"}).param(0, ActivationKind::ReLU);
      second = new FakeActivation(b.def(), &net->tensors, &net->constants, &log);
      net->addLayer(second);
    }
    NodeBuilder r("Reader", "Fake");
    r.io({"y", "z"});
    reader = new FakeLayer(r.def(), &net->tensors, &net->constants, &log);
    net->addLayer(reader);
    net->outputNames.push_back("z");
  }

  // Declared before net and therefore destroyed after it, because the run environment and the
  // layers hold its address.
  EventLog log;
  std::unique_ptr<Net> net;
  FakeLayer* producer = nullptr;
  FakeActivation* act = nullptr;
  FakeActivation* second = nullptr;
  FakeLayer* reader = nullptr;
};

TEST_F(FusedNet, AppliedActivationIsMarkedDuringTheFirstRunAndNeverCalled) {
  for (FusedMark mark : {FusedMark::Skipped, FusedMark::ComputedByProducer}) {
    // Without this, the second mark's pass would count four Conv_0 forwards instead of two.
    log.events.clear();
    build(ActivationKind::ReLU, mark);
    ASSERT_EQ(producer->postOps, std::vector<Layer*>{act});
    ASSERT_TRUE(net->prepare());
    // The second run matters: a mark set during the first run has to persist, or the activation
    // would be applied twice.
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(net->run(nullptr));
      EXPECT_EQ(act->skipped, mark == FusedMark::Skipped);
      EXPECT_EQ(act->computedByProducer, mark == FusedMark::ComputedByProducer);
    }
    EXPECT_EQ(log.count("forward:Act_1"), 0);
    EXPECT_EQ(log.count("forward:Conv_0"), 2);
    // The producer applied the activation in each run: the reader saw max(-2, 0).
    EXPECT_EQ(reader->seen, (std::vector<float>{0.0f, 0.0f}));
    reader->seen.clear();
  }
}

TEST_F(FusedNet, UnsupportedKindRunsItselfInPlaceAfterTheProducer) {
  build(ActivationKind::Sigmoid, FusedMark::Skipped);
  ASSERT_TRUE(net->prepare());
  // Preparation logs its own hook events, so they are dropped here to make the first entry a
  // forward call.
  log.events.clear();
  ASSERT_TRUE(net->run(nullptr));
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_FALSE(act->skipped);
  EXPECT_FALSE(act->computedByProducer);
  EXPECT_EQ(log.count("forward:Act_1"), 2);
  const std::vector<std::string> order(log.events.begin(), log.events.begin() + 3);
  EXPECT_EQ(order, (std::vector<std::string>{"forward:Conv_0", "forward:Act_1", "forward:Reader"}));
}

// Both activations are ReLU, a kind the producer can apply, so only the position in postOps
// explains the different counts: 0 forwards for Act_1 and 2 for Act_2.
TEST_F(FusedNet, SecondAttachedActivationAlwaysRunsItself) {
  build(ActivationKind::ReLU, FusedMark::Skipped, true);
  ASSERT_EQ(producer->postOps, (std::vector<Layer*>{act, second}));
  ASSERT_TRUE(net->prepare());
  ASSERT_TRUE(net->run(nullptr));
  ASSERT_TRUE(net->run(nullptr));
  EXPECT_EQ(log.count("forward:Act_1"), 0);
  EXPECT_EQ(log.count("forward:Act_2"), 2);
}

TEST(FusedMarks, RunsItselfReflectsBothMarks) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder a("A", "Activation");
  a.io({"x", "y"}).param(0, 1);
  FakeActivation act(a.def(), &tensors, &constants, &log);
  EXPECT_TRUE(runsItself(act));
  markFused(&act, FusedMark::ComputedByProducer);
  EXPECT_TRUE(act.computedByProducer);
  EXPECT_FALSE(act.skipped);
  EXPECT_FALSE(runsItself(act));
  // Clears the first mark so that the next runsItself result depends on skipped alone.
  act.computedByProducer = false;
  markFused(&act, FusedMark::Skipped);
  EXPECT_TRUE(act.skipped);
  EXPECT_FALSE(runsItself(act));
  markFused(nullptr, FusedMark::Skipped);  // harmless
}

}  // namespace
}  // namespace face_roi
