// The counting wrapper of the extension's host-facing objects (the provider and the filter).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace cadeno {

// Wraps a class derived from halvora::RefCountedInterface and supplies its counting operations, which
// therefore occupy the first three positions of the object's virtual table. The count starts at 0: the
// creator takes the first reference (halvora::Ref's constructor) right after construction, and the
// release that takes the count from 1 to 0 deletes the object.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

  void addRef() override { count_.fetch_add(1, std::memory_order_acq_rel); }

  int32_t release() override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }

  bool hasOneRef() const override { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  // Only the last release destroys the object.
  ~RefCountedObject() override = default;

 private:
  std::atomic<int32_t> count_{0};
};

}  // namespace cadeno
