#include "extension/face_detector_adapter.h"

#include "detector/face_detector.h"
#include "extension/frame_check.h"

FaceDetectorAdapter::FaceDetectorAdapter() = default;

FaceDetectorAdapter::~FaceDetectorAdapter() = default;

bool FaceDetectorAdapter::init() {
  detector = std::make_shared<FaceDetector>();
  return detector->init(kDetectionThreshold);
}

bool FaceDetectorAdapter::detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out) {
  if (desc == nullptr || out == nullptr || !cadeno::isFrameUsable(*desc)) return false;
  out->clear();
  if (!detector) return true;  // init not called: no detector, no faces
  // The host's contiguous I420 buffer: Y of w x h, then U and V of (w/2) x (h/2) with stride w/2 (the
  // offsets in 64 bits; the detector reads odd-sized frames within these planes).
  const halvora::I420Layout layout = halvora::i420Layout(desc->width, desc->height);
  I420Frame frame;
  frame.y = desc->data;
  frame.u = desc->data + layout.uOffset;
  frame.v = desc->data + layout.vOffset;
  frame.width = desc->width;
  frame.height = desc->height;
  frame.yStride = desc->width;
  frame.uvStride = layout.chromaWidth;
  *out = detector->detect(frame);
  if (out->size() > kMaxFaces) out->resize(kMaxFaces);
  return true;
}
