#include "extension/video_filter.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "extension/json_document.h"

namespace cadeno {

namespace {

constexpr int32_t kLogLevel = 1;
constexpr double kPi = 3.14159265358979323846;

// Cycle lengths of the animated modes, indexed by mode.
constexpr uint64_t kCycleMs[6] = {0, 1700, 4500, 4900, 4800, 4800};

// A prefix of value of at most kMaxLoggedValueBytes bytes that does not end inside a UTF-8 sequence.
std::string loggedValue(const char* value) {
  const size_t n = std::strlen(value);
  if (n <= kMaxLoggedValueBytes) return std::string(value, n);
  size_t cut = kMaxLoggedValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  std::string s(value, cut);
  s += "... (";
  s += std::to_string(n);
  s += " bytes)";
  return s;
}

}  // namespace

float easeCurve(float u) {
  return static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(u)));
}

CadenoVideoFilter::CadenoVideoFilter() : adapter(new FaceDetectorAdapter()) {
  std::memset(&scratchDesc, 0, sizeof(scratchDesc));
  std::memcpy(scratchDesc.presets, halvora::kFrameDescPresets, sizeof(scratchDesc.presets));
  // A detector that is not ready simply finds no faces.
  (void)adapter->init();
}

// Members go in reverse order: tracks, scratch frame, the reserved reference, the adapter (and its
// share of the detector), and the control last.
CadenoVideoFilter::~CadenoVideoFilter() = default;

void CadenoVideoFilter::fixedPairReplyA(uint32_t* a, bool* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = false;
}

void CadenoVideoFilter::fixedPairReplyB(uint32_t* a, uint32_t* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 1;
}

void CadenoVideoFilter::log(const std::string& text) const {
  if (control) control->log(kLogLevel, text.c_str());
}

int32_t CadenoVideoFilter::start(const halvora::Ref<halvora::FilterControl>& newControl) {
  control = newControl;
  if (control) log("CadenoVideoFilter start");
  setMode(mode);
  return 0;
}

int32_t CadenoVideoFilter::setProperty(const char* key, const char* value) {
  if (value == nullptr) return -1;
  // The line holds the value only, not the property name.
  if (control) log("CadenoVideoFilter: setProperty " + loggedValue(value));
  if (key == nullptr || key[0] == '\0') return -1;

  if (std::strcmp(key, "mode") == 0) {
    // Formatted extraction: leading blanks, an optional sign, digits up to the first other character
    // ("7abc" reads 7); no digits or a value outside int32 fails.
    std::istringstream in{std::string(value)};
    int32_t m = 0;
    if (!(in >> m)) return -1;
    setMode(m);
    return 0;
  }

  if (std::strcmp(key, "configs") == 0) {
    const JsonDocument doc{std::string(value)};
    // A member that is present but not a number resets its field to the default; an absent one leaves
    // it. Values are taken without range limits: the frame path bounds the windows they produce.
    struct Member {
      const char* name;
      float* field;
      double fallback;
    };
    const Member members[] = {
        {"lock_x_rate", &lockXRate, 0.5},
        {"lock_y_rate", &lockYRate, 0.35},
        {"front_back_scale1", &frontBackScale1, 1.2},
        {"front_back_scale2", &frontBackScale2, 1.5},
        {"heart_scale1", &heartScale1, 1.08},
        {"heart_scale2", &heartScale2, 1.06},
    };
    for (const Member& member : members) {
      if (doc.has(member.name)) *member.field = static_cast<float>(doc.number(member.name, member.fallback));
    }
    return 0;
  }
  return 0;
}

void CadenoVideoFilter::setMode(int32_t m) {
  mode = m;
  cycleMs = 0;
  cycleStartMs = 0;
  zoomBaseMs = 0;
  moveBaseMs = 0;
  moveIndex = 0;
  zoomIndex = 0;
  if (m == kModeKeepTracks) return;
  zoomKeys.clear();
  moveKeys.clear();
  bulgeKeys.clear();
  if (m < kModeHeartbeat || m > kModeSwayHorizontal) return;

  cycleMs = kCycleMs[m];
  switch (m) {
    case kModeHeartbeat:
      zoomKeys = {{350.0f, heartScale1}, {350.0f, heartScale2}, {1000.0f, 1.0f}};
      break;
    case kModeFrontBackBulge:
      zoomKeys = {{1750.0f, frontBackScale1}, {2750.0f, frontBackScale2}};
      // Two nods of the window per cycle.
      moveKeys = {{1600.0f, 0.0f, 0.0f, 0.84f},
                  {150.0f, 0.0f, -0.08f, 0.84f},
                  {2600.0f, 0.0f, 0.0f, 0.84f},
                  {150.0f, 0.0f, -0.08f, 0.84f}};
      // The second swelling runs past the end of the cycle into the next one.
      bulgeKeys = {{1675.0f, 500.0f, 1.5f, 2.5f}, {4425.0f, 500.0f, 1.5f, 2.5f}};
      break;
    case kModeFrontBack:
      zoomKeys = {{1950.0f, frontBackScale1}, {2950.0f, frontBackScale2}};
      break;
    case kModeSwayVertical:
      moveKeys = {{1000.0f, 0.0f, 0.1f, 0.8f},
                  {1300.0f, 0.0f, 0.0f, 0.8f},
                  {1000.0f, 0.0f, -0.1f, 0.8f},
                  {1500.0f, 0.0f, 0.0f, 0.8f}};
      break;
    case kModeSwayHorizontal:
      moveKeys = {{1000.0f, 0.1f, 0.0f, 0.8f},
                  {1300.0f, 0.0f, 0.0f, 0.8f},
                  {1000.0f, -0.1f, 0.0f, 0.8f},
                  {1500.0f, 0.0f, 0.0f, 0.8f}};
      break;
    default:
      break;
  }
}

}  // namespace cadeno
