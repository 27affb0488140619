#include "runtime/run_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace face_roi {
namespace {

TEST(RunEnv, ArmEnvironmentDefaultsAndReplies) {
  std::unique_ptr<core::RunEnv> env = std::make_unique<arm::RunEnv>();  // deleted through the base
  EXPECT_FALSE(env->quiet);
  EXPECT_FALSE(env->fp16);
  EXPECT_FALSE(env->genericDepthwise);
  EXPECT_FALSE(env->dumpAtEnd);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env->backendKind(), 2);
  EXPECT_EQ(env->reserved1(), 0);
  EXPECT_EQ(env->reserved2(), 0);
  EXPECT_TRUE(env->finishRun(nullptr, nullptr));
  EXPECT_TRUE(env->finishPrepare(nullptr, nullptr));
  // The graph rewriting is not built yet: optimize changes nothing and succeeds.
  EXPECT_TRUE(env->optimize(nullptr));
  env->flush();
  env->finishLayer();
  env->beginPrepare(nullptr, nullptr);
  env->endPrepare();
  env->fp16 = true;
  EXPECT_EQ(env->backendKind(), arm::RunEnv::kBackendKind);
}

}  // namespace
}  // namespace face_roi
