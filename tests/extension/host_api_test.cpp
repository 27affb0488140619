// The host boundary: virtual-table positions of every interface (the host and the extension meet only
// through them), the counted reference, and the frame layout both sides compute.
#include "extension/host_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extension/face_detector_adapter.h"
#include "extension/provider.h"
#include "extension/video_filter.h"

namespace {

using namespace halvora;

// Position of a virtual operation in its class's virtual table, from the pointer-to-member encoding
// of the ARM C++ ABI (AArch64 GCC and Clang): the pointer holds the byte offset into the table and the
// adjustment's low bit marks a virtual function.
template <class M>
long slot(M member) {
  static_assert(sizeof(M) == 2 * sizeof(void*), "pointer to member function");
  struct {
    uintptr_t ptr;
    intptr_t adj;
  } raw;
  std::memcpy(&raw, &member, sizeof(raw));
  if ((raw.adj & 1) == 0) return -1;
  return static_cast<long>(raw.ptr / sizeof(void*));
}

TEST(HostApi, CountedObjectsStartWithTheCountingOperations) {
  EXPECT_EQ(slot(&RefCountedInterface::addRef), 0);
  EXPECT_EQ(slot(&RefCountedInterface::release), 1);
  EXPECT_EQ(slot(&RefCountedInterface::hasOneRef), 2);
  // The destructor pair takes 3 and 4, so the first own operation of each interface is at 5.
  EXPECT_EQ(slot(&VideoFrame::fillFrameDesc), 5);
  EXPECT_EQ(slot(&FrameFactory::create), 5);
  EXPECT_EQ(slot(&VideoFilterProvider::setExtensionControl), 5);
  EXPECT_EQ(slot(&VideoFilter::fixedReplyA), 5);
}

TEST(HostApi, HostInterfacesHaveTheirPositions) {
  EXPECT_EQ(slot(&FilterControl::getFrameFactory), 6);
  EXPECT_EQ(slot(&FilterControl::log), 8);
  EXPECT_EQ(slot(&FilterControl::report), 10);
  EXPECT_EQ(slot(&ExtensionControl::log), 3);
  EXPECT_EQ(slot(&ExtensionControl::registerProvider), 5);
}

TEST(HostApi, ProviderAndFilterHaveTheirPositions) {
  EXPECT_EQ(slot(&VideoFilterProvider::enumerateFilters), 6);
  EXPECT_EQ(slot(&VideoFilterProvider::emptyCreatorA), 7);
  EXPECT_EQ(slot(&VideoFilterProvider::createVideoFilter), 8);
  EXPECT_EQ(slot(&VideoFilterProvider::emptyCreatorB), 9);
  EXPECT_EQ(slot(&VideoFilterProvider::ignoredProviderCall), 10);
  EXPECT_EQ(slot(&VideoFilter::setProperty), 8);
  EXPECT_EQ(slot(&VideoFilter::fixedPairReplyA), 14);
  EXPECT_EQ(slot(&VideoFilter::start), 15);
  EXPECT_EQ(slot(&VideoFilter::fixedPairReplyB), 17);
  EXPECT_EQ(slot(&VideoFilter::processFrame), 19);
  EXPECT_EQ(slot(&VideoFilter::fixedReplyI), 20);
  // The implementations override those slots rather than adding new ones.
  EXPECT_EQ(slot(&cadeno::CadenoVideoFilter::processFrame), 19);
  EXPECT_EQ(slot(&cadeno::CadenoVideoFilterProvider::createVideoFilter), 8);
}

TEST(HostApi, AdapterOperationsFollowTheDestructors) {
  EXPECT_EQ(slot(&FaceDetectorAdapter::init), 2);
  EXPECT_EQ(slot(&FaceDetectorAdapter::detect), 3);
}

// Records the order of counting calls of several objects.
struct Tracked : RefCountedInterface {
  Tracked(std::vector<std::string>* events, const char* name) : events(events), name(name) {}
  void addRef() override {
    ++count;
    events->push_back(std::string("+") + name);
  }
  int32_t release() override {
    --count;
    events->push_back(std::string("-") + name);
    return count == 0 ? 0 : 1;
  }
  bool hasOneRef() const override { return count == 1; }
  std::vector<std::string>* events;
  const char* name;
  int count = 0;
};

TEST(HostApi, RefIsOnePointerThatCountsCopiesAndDrops) {
  static_assert(sizeof(Ref<Tracked>) == sizeof(void*), "one pointer");
  std::vector<std::string> ev;
  Tracked a(&ev, "a");
  Tracked b(&ev, "b");
  {
    Ref<Tracked> r1(&a);
    Ref<Tracked> r2 = r1;  // copy
    EXPECT_EQ(a.count, 2);
    Ref<Tracked> r3(std::move(r2));  // a move takes no reference
    EXPECT_EQ(a.count, 2);
    EXPECT_TRUE(r2.empty());
    r3 = r1;  // the same object: nothing happens
    EXPECT_EQ(a.count, 2);
    ev.clear();
    r3.reset(&b);  // new object first, then the old one
    EXPECT_EQ(ev, (std::vector<std::string>{"+b", "-a"}));
    r3 = nullptr;
    EXPECT_EQ(b.count, 0);
  }
  EXPECT_EQ(a.count, 0);
  Ref<Tracked> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), nullptr);
}

TEST(HostApi, RefAssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
  std::vector<std::string> ev;
  Tracked a(&ev, "a");
  Tracked b(&ev, "b");
  Ref<Tracked> ra(&a);
  const Ref<Tracked> rb(&b);
  ev.clear();
  ra = rb;
  EXPECT_EQ(ev, (std::vector<std::string>{"+b", "-a"}));
  ra = ra;  // self-assignment
  EXPECT_EQ(b.count, 2);
}

TEST(HostApi, I420LayoutFollowsIntegerFormulas) {
  const I420Layout even = i420Layout(64, 48);
  EXPECT_EQ(even.ySize, 3072u);
  EXPECT_EQ(even.uOffset, 3072u);
  EXPECT_EQ(even.vOffset, 3072u + 768u);
  EXPECT_EQ(even.chromaSize, 768u);
  EXPECT_EQ(even.bytes, 3072u * 3 / 2);
  // Odd sizes: planes of (w/2) x (h/2), V after w*h + (w*h)/4.
  const I420Layout odd = i420Layout(7, 5);
  EXPECT_EQ(odd.chromaWidth, 3);
  EXPECT_EQ(odd.chromaHeight, 2);
  EXPECT_EQ(odd.vOffset, 35u + 8u);
  EXPECT_EQ(odd.bytes, 35u + 8u + 6u);
  // The largest frame in 64-bit arithmetic.
  EXPECT_EQ(i420Layout(32768, 32768).bytes, 32768ull * 32768ull * 3 / 2);
}

}  // namespace
