#include "detector/face_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "detector/image/convert_image.h"
#include "detector/image/image_desc.h"
#include "detector/image/scale.h"
#include "runtime/convert.h"
#include "runtime/net.h"
#include "runtime/tensor.h"

namespace {

// Bytes of the scaled I420 frame: at most 128 x 128 luma and two chroma planes of half of that.
constexpr int32_t kScaledI420Bytes = static_cast<int32_t>(kFaceNetSide * kFaceNetSide * 1.5);

// A coordinate in frame pixels: at least 0 (a NaN becomes 0) and at most the last pixel, so that the
// conversion to int is defined for any value the network gives.
inline int32_t framePixel(float v, int32_t size) {
  if (!(v >= 0.0f)) return 0;
  const float last = static_cast<float>(size - 1);
  return v >= last ? size - 1 : static_cast<int32_t>(v);
}

face_roi::Net* defaultFaceNet() { return createFaceNet(0, 0); }

}  // namespace

LetterboxPlace letterboxPlace(int32_t width, int32_t height) {
  const float sw = static_cast<float>(kFaceNetSide) / static_cast<float>(width);
  const float sh = static_cast<float>(kFaceNetSide) / static_cast<float>(height);
  LetterboxPlace p;
  p.scale = sh < sw ? sh : sw;
  p.nw = static_cast<int32_t>(p.scale * static_cast<float>(width));
  p.nh = static_cast<int32_t>(p.scale * static_cast<float>(height));
  p.padX = (kFaceNetSide - p.nw) / 2;
  p.padY = (kFaceNetSide - p.nh) / 2;
  return p;
}

bool candidateScoreGreater(const CandidateBox& a, const CandidateBox& b) { return a.score > b.score; }
bool faceBoxScoreGreater(const FaceBox& a, const FaceBox& b) { return a.score > b.score; }

std::vector<CandidateBox> DetectionDecoder::decode(const float* rows, int64_t count, int32_t padX, int32_t padY,
                                                   float scale) {
  kept.clear();
  candidates.clear();
  if (rows == nullptr || count < kFaceNetOutputCount) return kept;
  const float px = static_cast<float>(padX);
  const float py = static_cast<float>(padY);
  for (int32_t i = 0; i < kFaceNetRows; ++i) {
    const float* r = rows + static_cast<ptrdiff_t>(i) * kFaceNetRowValues;
    if (!(r[4] > threshold)) continue;
    CandidateBox c;
    c.x1 = (r[0] - r[2] / 2.0f - px) / scale;
    c.y1 = (r[1] - r[3] / 2.0f - py) / scale;
    c.x2 = (r[0] + r[2] / 2.0f - px) / scale;
    c.y2 = (r[1] + r[3] / 2.0f - py) / scale;
    c.score = r[4] * r[15];
    c.suppressed = 0;
    // A score that is no number cannot be ranked: the sort needs a strict order.
    if (std::isnan(c.score)) continue;
    candidates.push_back(c);
  }
  std::sort(candidates.begin(), candidates.end(), candidateScoreGreater);

  for (size_t i = 0; i < candidates.size(); ++i) {
    CandidateBox& a = candidates[i];
    if (a.suppressed) continue;
    a.suppressed = 1;
    kept.push_back(a);
    if (static_cast<int32_t>(kept.size()) >= maxKept) break;
    const float areaA = (a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f);
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      CandidateBox& b = candidates[j];
      if (b.suppressed) continue;
      const float areaB = (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f);
      // Pixel-inclusive extents: a box with x1 = x2 is one pixel wide.
      const float dw = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
      const float dh = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
      const float iw = static_cast<float>(std::max(0.0, static_cast<double>(dw) + 1.0));
      const float ih = static_cast<float>(std::max(0.0, static_cast<double>(dh) + 1.0));
      const float inter = iw * ih;
      const float iou = inter / (areaA + areaB - inter);
      if (iou > 0.4f) b.suppressed = 1;
    }
  }
  return kept;
}

int32_t runFaceNet(face_roi::Net* net, uint8_t* rgb, const float** out, int64_t* count) {
  *out = nullptr;
  *count = 0;
  if (net == nullptr || net->inputNames.empty() || net->outputNames.empty() || net->env == nullptr) return -1;
  face_roi::Tensor& t = net->tensors[net->inputNames.front()];
  t.setDims(1, kFaceNetSide, kFaceNetSide, 3);
  t.format = 0;
  if (rgb != nullptr) {
    // The letterbox is the detector's; the tensor borrows it and records how much it holds.
    t.setExternalBuffer(face_roi::kDataU8, rgb, kLetterboxBytes);
    t.paddedCount = 0;
  }
  const uint8_t* pixels = static_cast<const uint8_t*>(t.buffers[face_roi::kDataU8]);
  if (pixels == nullptr) return -1;
  const float scale = 1.0f / 255.0f;
  for (int c = 0; c < 3; ++c) {
    t.mean[c] = 0.0f;
    t.scale[c] = scale;
  }
  const bool half = net->env->fp16;
  const int slot = half ? face_roi::kDataFp16 : face_roi::kDataFp32;
  const bool tooShort = t.bufferCounts[slot] != 0 && t.bufferCounts[slot] < static_cast<uint64_t>(kLetterboxBytes);
  void* input = t.buffers[slot];
  if (input == nullptr || tooShort) input = t.allocateBuffer(slot, kLetterboxBytes);
  if (input == nullptr) return -1;
  if (half) {
    face_roi::normalizeU8ToFp16(pixels, static_cast<uint16_t*>(input), kLetterboxBytes, 0.0f, scale);
  } else {
    face_roi::normalizeU8ToFp32(pixels, static_cast<float*>(input), kLetterboxBytes, 0.0f, scale);
  }

  // prepare works once and answers true ever after; whether it worked is in ready.
  bool ok = net->prepare(nullptr, nullptr);
  ok = net->ready && ok;
  ok = ok && net->run(nullptr);
  if (!ok) return -1;

  auto found = net->tensors.find(net->outputNames.front());
  if (found == net->tensors.end()) return -1;
  face_roi::Tensor& o = found->second;
  if (half && !o.syncFp32FromFp16()) return -1;
  const float* rows = o.dataFp32(0, false, false, false);
  int64_t n = o.elementCount();
  if (rows == nullptr || n < 0) return -1;
  if (o.bufferCounts[face_roi::kDataFp32] != 0) {
    n = std::min<int64_t>(n, static_cast<int64_t>(o.bufferCounts[face_roi::kDataFp32]));
  }
  *out = rows;
  *count = n;
  return 0;
}

FaceDetectorImpl::FaceDetectorImpl(FaceNetFactory factory) : factory_(factory ? factory : defaultFaceNet) {}

FaceDetectorImpl::~FaceDetectorImpl() {
  delete net;
  alignedFree(scaledI420);
  alignedFree(scaledRgb);
  alignedFree(letterbox);
}

bool FaceDetectorImpl::init(float value) {
  threshold = value;
  if (net == nullptr) {
    net = factory_();
    if (net == nullptr) {
      std::puts("Error occur in face detection net creation!");
      return false;
    }
  }
  if (scaledI420 == nullptr) scaledI420 = static_cast<uint8_t*>(alignedCalloc(kScaledI420Bytes, 64, -1));
  if (scaledRgb == nullptr) {
    scaledRgb = static_cast<uint8_t*>(alignedCalloc(static_cast<size_t>(modelWidth) * modelHeight * 3, 64, -1));
  }
  if (letterbox == nullptr) letterbox = static_cast<uint8_t*>(alignedCalloc(kLetterboxBytes, 64, -1));
  // Without its work buffers the detector finds nothing ("pls init before execute"): not ready.
  return scaledI420 != nullptr && scaledRgb != nullptr && letterbox != nullptr;
}

std::vector<FaceBox> FaceDetectorImpl::detect(const uint8_t* y, int32_t yWidth, int32_t yHeight, int32_t yStride,
                                              const uint8_t* u, int32_t uWidth, int32_t uHeight,
                                              int32_t uStride, const uint8_t* v, int32_t vWidth,
                                              int32_t vHeight, int32_t vStride) {
  std::vector<FaceBox> result;
  if (threshold == 0.0f) {
    std::puts("threshold not set, pls check");
    return result;
  }
  if (yStride < yWidth || uStride < uWidth || vStride < vWidth) {
    std::puts("stride should be larger than input w, pls check");
    return result;
  }
  // The scaler reads chroma planes of half the luma size rounded up. A frame of odd width or height
  // whose chroma planes were made by truncation (the host's layout) is read without its last column or
  // row, so that nothing outside the given planes is read.
  int32_t w = yWidth;
  int32_t h = yHeight;
  if ((w + 1) / 2 > std::min(uWidth, vWidth)) w = 2 * std::min(uWidth, vWidth);
  if ((h + 1) / 2 > std::min(uHeight, vHeight)) h = 2 * std::min(uHeight, vHeight);
  if (v == nullptr || u == nullptr || y == nullptr || net == nullptr || w < 1 || h < 1 ||
      w > kMaxScaleSide || h > kMaxScaleSide) {
    std::puts("input is invalid or initialization failed, pls check");
    return result;
  }
  if (scaledI420 == nullptr || scaledRgb == nullptr || letterbox == nullptr) {
    std::puts("pls init before execute");
    return result;
  }

  ImageDesc frame{};
  frame.plane[0] = const_cast<uint8_t*>(y);
  frame.plane[1] = const_cast<uint8_t*>(u);
  frame.plane[2] = const_cast<uint8_t*>(v);
  frame.width[0] = w;
  frame.width[1] = uWidth;
  frame.width[2] = vWidth;
  frame.height[0] = h;
  frame.height[1] = uHeight;
  frame.height[2] = vHeight;
  frame.stride[0] = yStride;
  frame.stride[1] = uStride;
  frame.stride[2] = vStride;
  frame.format = kImageI420;

  // Letterbox: the frame scaled into nw x nh keeping its aspect ratio, centred on the fill.
  const LetterboxPlace place = letterboxPlace(w, h);
  const int32_t nw = place.nw;
  const int32_t nh = place.nh;
  if (nw < 1 || nh < 1 || nw > modelWidth || nh > modelHeight) return result;
  // The scaled chroma planes are half the scaled size rounded up, as the scaler writes them; their
  // stride must be at least that wide or odd sizes would overlap rows and run past the buffer.
  const int32_t cw = (nw + 1) / 2;
  const int32_t ch = (nh + 1) / 2;
  ImageDesc scaled{};
  scaled.plane[0] = scaledI420;
  scaled.plane[1] = scaledI420 + nw * nh;
  scaled.plane[2] = scaledI420 + nw * nh + cw * ch;
  scaled.width[0] = nw;
  scaled.width[1] = scaled.width[2] = cw;
  scaled.height[0] = nh;
  scaled.height[1] = scaled.height[2] = ch;
  scaled.stride[0] = nw;
  scaled.stride[1] = scaled.stride[2] = cw;
  scaled.format = kImageI420;
  if (scaleImage(&frame, &scaled, kFilterBilinear) != 0) return result;

  ImageDesc rgb{};
  rgb.plane[0] = scaledRgb;
  rgb.width[0] = nw;
  rgb.height[0] = nh;
  rgb.stride[0] = 3 * nw;
  rgb.format = kImagePacked3First;
  if (convertImage(&scaled, &rgb, kConvertI420ToRaw) != 0) return result;

  const size_t rowBytes = static_cast<size_t>(modelWidth) * 3;
  std::memset(letterbox, kLetterboxFill, rowBytes * modelHeight);
  for (int32_t i = 0; i < nh; ++i) {
    std::memcpy(letterbox + (place.padY + i) * rowBytes + 3 * place.padX, scaledRgb + static_cast<size_t>(i) * 3 * nw,
                static_cast<size_t>(3) * nw);
  }

  const float* rows = nullptr;
  int64_t count = 0;
  // A network that did not run has no boxes to give: the frame ends here, the tracks unchanged.
  if (runFaceNet(net, letterbox, &rows, &count) != 0) return result;

  DetectionDecoder decoder;
  decoder.threshold = threshold;
  const std::vector<CandidateBox> kept = decoder.decode(rows, count, place.padX, place.padY, place.scale);
  process(kept, yWidth, yHeight, &result);
  return result;
}

void FaceDetectorImpl::process(const std::vector<CandidateBox>& kept, int32_t frameWidth, int32_t frameHeight,
                               std::vector<FaceBox>* result) {
  std::vector<FaceBox> detections;
  detections.reserve(kept.size());
  for (const CandidateBox& c : kept) {
    detections.push_back({framePixel(c.x1, frameWidth), framePixel(c.y1, frameHeight), framePixel(c.x2, frameWidth),
                          framePixel(c.y2, frameHeight), c.score});
  }
  std::vector<FaceBox> unmatched;
  if (!associateDetections(detections, &unmatched, &tracks)) return;
  if (!updateTrackVisibility(detections, &tracks)) return;
  spawnTracks(&tracks, unmatched);
  // A track made on frames of another size (the stream's resolution changed) may still be held or
  // smoothed toward a box beyond this frame's edge; what is reported lies within the frame.
  auto inside = [](int32_t v, int32_t size) { return std::min(std::max(v, 0), size - 1); };
  for (const FaceTrack& t : tracks) {
    if (!t.visible) continue;
    result->push_back({inside(t.box[0], frameWidth), inside(t.box[1], frameHeight), inside(t.box[2], frameWidth),
                       inside(t.box[3], frameHeight), t.score});
  }
  std::sort(result->begin(), result->end(), faceBoxScoreGreater);
  if (result->size() > kMaxFaceBoxes) result->resize(kMaxFaceBoxes);
}

FaceDetector::FaceDetector(FaceNetFactory factory) : impl(new FaceDetectorImpl(factory)) {}

FaceDetector::~FaceDetector() { delete impl; }

bool FaceDetector::init(float threshold) { return impl->init(threshold); }

std::vector<FaceBox> FaceDetector::detect(const I420Frame& f) {
  const int32_t cw = f.width / 2;
  const int32_t ch = f.height / 2;
  return impl->detect(f.y, f.width, f.height, f.yStride, f.u, cw, ch, f.uvStride, f.v, cw, ch, f.uvStride);
}
