// The face detector: letterboxes an I420 frame into the network's 128 x 128 R,G,B input, runs the
// embedded network, decodes its 1008 output rows into scored boxes, suppresses overlaps, maps the boxes
// back to frame pixels and passes them through the tracker. Takes plain planes; knows nothing of the
// host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detector/face_box.h"
#include "detector/face_tracker.h"

namespace face_roi {
class Net;
}

// Side of the network's square input, and the shape of its output: rows of 16 values (centre x and y,
// width, height, objectness, 10 landmark values, face probability) in letterbox pixels.
constexpr int32_t kFaceNetSide = 128;
constexpr int32_t kFaceNetRows = 1008;
constexpr int32_t kFaceNetRowValues = 16;
constexpr int64_t kFaceNetOutputCount = int64_t{kFaceNetRows} * kFaceNetRowValues;
// Bytes of the letterboxed input: 128 x 128 pixels of R, G, B.
constexpr int32_t kLetterboxBytes = kFaceNetSide * kFaceNetSide * 3;
// The byte that fills the letterbox around the picture.
constexpr uint8_t kLetterboxFill = 114;
// Most boxes one frame reports.
constexpr size_t kMaxFaceBoxes = 3;

// The detector's view of a frame: three planes, one stride for both chroma planes.
struct I420Frame {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int32_t width;
  int32_t height;
  int32_t yStride;
  int32_t uvStride;
};

// One decoded network row.
struct CandidateBox {
  float x1, y1, x2, y2;
  float score;
  int32_t suppressed;  // 0 or 1
};

// Where a frame of w x h lands in the letterbox: scaled to nw x nh by s, placed at (padX, padY).
struct LetterboxPlace {
  float scale;
  int32_t nw, nh;
  int32_t padX, padY;
};
LetterboxPlace letterboxPlace(int32_t width, int32_t height);

bool candidateScoreGreater(const CandidateBox& a, const CandidateBox& b);
bool faceBoxScoreGreater(const FaceBox& a, const FaceBox& b);

// The state of one decoding, made for each frame.
class DetectionDecoder {
 public:
  // Decodes rows of the network's output (count floats) into boxes in frame pixels: rows whose
  // objectness exceeds the threshold, best score first, at most maxKept, each suppressing the later
  // ones it overlaps by more than 0.4 (pixel-inclusive areas). An output of fewer than 1008 rows gives
  // no boxes.
  std::vector<CandidateBox> decode(const float* rows, int64_t count, int32_t padX, int32_t padY, float scale);

  std::vector<CandidateBox> kept;
  float threshold = 0.0f;
  int32_t maxKept = 3;
  std::vector<CandidateBox> candidates;
};

// Builds the face network: face_roi::buildEmbeddedNet(kind, mode == 1, mode == 2). The detector calls
// it with (0, 0).
face_roi::Net* createFaceNet(int32_t kind, int32_t mode);

// Runs the network on a letterbox (rgb, kLetterboxBytes bytes; null reuses the input already given).
// On success returns 0 with *out pointing at the output rows and *count the floats they hold. Returns
// -1, *out null, when the network has no input or output, its preparation or run failed, or its output
// is not available in single precision.
int32_t runFaceNet(face_roi::Net* net, uint8_t* rgb, const float** out, int64_t* count);

// Makes the detector's network; createFaceNet(0, 0) unless a test hands another one in.
using FaceNetFactory = face_roi::Net* (*)();

class FaceDetectorImpl {
 public:
  explicit FaceDetectorImpl(FaceNetFactory factory = nullptr);
  ~FaceDetectorImpl();
  FaceDetectorImpl(const FaceDetectorImpl&) = delete;
  FaceDetectorImpl& operator=(const FaceDetectorImpl&) = delete;

  // Stores the threshold; builds the network and the work buffers the first time. False, with
  // "Error occur in face detection net creation!", when the network cannot be built; false too when a
  // work buffer cannot be allocated (a later init tries again).
  bool init(float threshold);
  // At most kMaxFaceBoxes boxes in frame pixels, best first. Planes: pointer, width, height, stride.
  std::vector<FaceBox> detect(const uint8_t* y, int32_t yWidth, int32_t yHeight, int32_t yStride,
                              const uint8_t* u, int32_t uWidth, int32_t uHeight, int32_t uStride,
                              const uint8_t* v, int32_t vWidth, int32_t vHeight, int32_t vStride);

  int32_t modelWidth = kFaceNetSide;
  int32_t modelHeight = kFaceNetSide;
  uint8_t* scaledI420 = nullptr;  // the scaled frame, 24576 bytes
  uint8_t* scaledRgb = nullptr;   // the scaled frame as R,G,B, 49152 bytes
  uint8_t* letterbox = nullptr;   // the network input, rows of 384 bytes
  std::vector<FaceTrack> tracks;
  float threshold = 0.6f;
  face_roi::Net* net = nullptr;  // owned

 private:
  // Decoding, clamping, tracking: appends the reported boxes to result.
  void process(const std::vector<CandidateBox>& kept, int32_t frameWidth, int32_t frameHeight,
               std::vector<FaceBox>* result);

  FaceNetFactory factory_;
};

// The detector as the adapter holds it: one FaceDetectorImpl.
class FaceDetector {
 public:
  explicit FaceDetector(FaceNetFactory factory = nullptr);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  bool init(float threshold);
  // The luma plane with the frame's size, each chroma plane with half of it (truncated) and uvStride.
  std::vector<FaceBox> detect(const I420Frame& frame);

  FaceDetectorImpl* impl;
};
