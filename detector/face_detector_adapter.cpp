#include "detector/face_detector_adapter.h"

#include "extension/frame_check.h"

FaceDetectorAdapter::FaceDetectorAdapter() = default;

FaceDetectorAdapter::~FaceDetectorAdapter() = default;

bool FaceDetectorAdapter::init() {
  // MISSING: the face detector (embedded network, output decoding, suppression, tracker) is built by
  // a later change. Until then no detector exists: init reports "not ready", detect finds no faces, and
  // the face-driven modes of the filter take their no-face path.
  detector.reset();
  return false;
}

bool FaceDetectorAdapter::detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out) {
  if (desc == nullptr || out == nullptr || !cadeno::isFrameUsable(*desc)) return false;
  out->clear();
  // MISSING: with the detector in place, the frame is viewed here as I420 (y at data, u at data + w*h,
  // v at data + (5*w*h)/4, strides w and w/2) and its boxes are copied into out.
  return true;
}
