// The embedded network in half precision, with the processor query answering "half-precision
// arithmetic present" before anything asks (so the loader chooses fp16 as on such a device). Registered
// for the emulated processor that has the arithmetic; on one without it every test skips, since the
// half-precision kernels could not execute there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/runtime/embedded_net_support.h"

namespace face_roi {
namespace {

using testing_support::buildNet;
using testing_support::checkFacePictures;
using testing_support::checkReferenceFixture;


// Runs during static initialisation, before the first query.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Present);
  return true;
}();

// Half precision keeps 11 significant bits and its kernels also sum in half precision: every layer
// rounds to about 5e-4 relative, and the error grows through some 85 convolutions and the decode (box
// sizes are squared). Measured worst case 1.25e-2 of a column's scale (a box size) against PyTorch,
// 5.0e-3 against the interpreter on the faces.
constexpr double kFp16Bound = 3e-2;

#define SKIP_WITHOUT_HALF_ARITHMETIC()                                                   \
  do {                                                                                   \
    if (!cadeno::platform::processorHasFp16Arithmetic())                                 \
      GTEST_SKIP() << "this processor has no half-precision arithmetic";                 \
  } while (0)

TEST(EmbeddedNetFp16, LoaderChoosesHalfPrecision) {
  SKIP_WITHOUT_HALF_ARITHMETIC();
  ASSERT_TRUE(kAnswerFixed);
  std::string printed;
  auto net = buildNet(&printed);
  EXPECT_TRUE(cpuInfo().fp16Arithmetic);
  EXPECT_TRUE(net->env->fp16);
  EXPECT_EQ(printed, "fp 16 is 1\n");
  ASSERT_TRUE(net->prepare());
  // Preparation gave every fp32 constant its fp16 copy and left the stored data where it was.
  for (const TensorDef& record : kEmbeddedTensors) {
    if (record.dataType != kDataFp32) continue;
    const Tensor& t = net->constants[record.name];
    EXPECT_NE(t.buffers[kDataFp16], nullptr) << record.name;
  }
}

TEST(EmbeddedNetFp16, DumpLeavesAPlannedOutputAsItWas) {
  SKIP_WITHOUT_HALF_ARITHMETIC();
  auto net = buildNet();
  testing_support::checkDumpOfAPlannedOutput(net.get());
}

TEST(EmbeddedNetFp16, ComputesWhatPyTorchComputesWithinHalfPrecision) {
  SKIP_WITHOUT_HALF_ARITHMETIC();
  auto net = buildNet();
  ASSERT_TRUE(net->env->fp16);
  RecordProperty("worst_fp16_reference", std::to_string(checkReferenceFixture(net.get(), kFp16Bound)));
}

TEST(EmbeddedNetFp16, OnRealFacesComputesWhatTheInterpreterComputes) {
  SKIP_WITHOUT_HALF_ARITHMETIC();
  ASSERT_FACE_FIXTURE_CURRENT();
  auto net = buildNet();
  ASSERT_TRUE(net->env->fp16);
  RecordProperty("worst_fp16_faces", std::to_string(checkFacePictures(net.get(), kFp16Bound)));
}

}  // namespace
}  // namespace face_roi
