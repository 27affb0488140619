// The detector on real pictures agrees with the model tooling's evaluation of the same tables: a few
// portraits and street photographs (tests/detector/data/faces, 128 pixels wide so that the letterbox is
// the frame itself), whose expected boxes come from
//
//     /usr/bin/python3 tools/model/detector_agreement.py
//
// which parses runtime/model/embedded_model.cpp, runs it node by node in NumPy and decodes as the
// detector does. Re-run it whenever the tables are regenerated. The only difference between the two
// sides is the YUV to R,G,B conversion (libyuv's fixed point against the floating-point formula), so
// the boxes agree within a pixel or two in single precision and a few pixels in half precision, with
// the same count.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detector/face_detector.h"
#include "layers/builtin/builtin_layers.h"
#include "runtime/cpu_info.h"

namespace {

// The layer registrations run at load time from their own object, which only a reference keeps in
// the test program.
void (*volatile keepRegistrations)() = &face_roi::registerBuiltinLayers;

struct Y4mFrame {
  int w = 0, h = 0;
  std::vector<uint8_t> data;  // Y, then U and V of (w/2) x (h/2)
};

bool readY4m(const std::string& path, Y4mFrame* f) {
  std::ifstream in(path, std::ios::binary);
  std::string header, frame;
  if (!std::getline(in, header) || !std::getline(in, frame) || frame != "FRAME") return false;
  std::istringstream fields(header);
  std::string field;
  while (fields >> field) {
    if (field[0] == 'W') f->w = std::stoi(field.substr(1));
    if (field[0] == 'H') f->h = std::stoi(field.substr(1));
  }
  f->data.resize(static_cast<size_t>(f->w) * f->h + 2 * static_cast<size_t>(f->w / 2) * (f->h / 2));
  in.read(reinterpret_cast<char*>(f->data.data()), static_cast<std::streamsize>(f->data.size()));
  return static_cast<size_t>(in.gcount()) == f->data.size();
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FaceAgreement, BoxesAgreeWithTheToolingOnTheSameTables) {
  const std::string dir = CADENO_FACE_FRAMES;
  cJSON* expected = cJSON_Parse(readText(dir + "/expected.json").c_str());
  ASSERT_NE(expected, nullptr) << "expected.json";
  const bool half = face_roi::cpuInfo().fp16Arithmetic;
  const float pixels = half ? 4.0f : 2.0f;
  const float scoreTolerance = half ? 0.05f : 0.02f;
  int frames = 0;
  for (cJSON* item = expected->child; item != nullptr; item = item->next) {
    Y4mFrame f;
    ASSERT_TRUE(readY4m(dir + "/" + item->string, &f)) << item->string;
    FaceDetector detector;
    ASSERT_TRUE(detector.init(0.55f));
    const uint8_t* y = f.data.data();
    const uint8_t* u = y + static_cast<size_t>(f.w) * f.h;
    const uint8_t* v = u + static_cast<size_t>(f.w / 2) * (f.h / 2);
    const std::vector<FaceBox> got = detector.detect({y, u, v, f.w, f.h, f.w, f.w / 2});
    ASSERT_EQ(static_cast<int>(got.size()), cJSON_GetArraySize(item)) << item->string;
    for (int i = 0; i < cJSON_GetArraySize(item); ++i) {
      const cJSON* want = cJSON_GetArrayItem(item, i);
      auto num = [want](const char* key) { return static_cast<float>(cJSON_GetObjectItem(want, key)->valuedouble); };
      EXPECT_NEAR(got[i].x1, num("x1"), pixels) << item->string << " box " << i;
      EXPECT_NEAR(got[i].y1, num("y1"), pixels) << item->string << " box " << i;
      EXPECT_NEAR(got[i].x2, num("x2"), pixels) << item->string << " box " << i;
      EXPECT_NEAR(got[i].y2, num("y2"), pixels) << item->string << " box " << i;
      EXPECT_NEAR(got[i].score, num("score"), scoreTolerance) << item->string << " box " << i;
    }
    ++frames;
  }
  cJSON_Delete(expected);
  EXPECT_GE(frames, 5);
}

}  // namespace
