// Load-time registration, the provider entry, the provider and the counting wrapper.
#include "extension/provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extension/ref_counted_object.h"
#include "extension/video_filter.h"
#include "tests/extension/support/fake_host.h"

namespace {

using cadeno::CadenoVideoFilterProvider;
using cadeno::RefCountedObject;
using halvora::Ref;

// Counts its destruction, to see that the last release deletes the object.
struct Probe : halvora::RefCountedInterface {
  // The counter belongs to the test, not to the probe, so it can still be read once the object has
  // been deleted.
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  int* destroyed;
};

// The count is driven by hand through 0, 1, 2, 1, 0. A raw pointer is used because a Ref would add
// and drop references of its own; after the last release p dangles and only the counter is read.
TEST(RefCountedObject, LastReleaseReturnsZeroAndDeletes) {
  int destroyed = 0;
  auto* p = new RefCountedObject<Probe>(&destroyed);
  EXPECT_FALSE(p->hasOneRef());  // count 0 until the creator takes its reference
  p->addRef();
  EXPECT_TRUE(p->hasOneRef());
  p->addRef();
  EXPECT_FALSE(p->hasOneRef());
  EXPECT_EQ(p->release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(Registration, ProviderEntryWasRegisteredAtLoad) {
  // registerProviderAtLoad ran before main; the fake host kept what it passed.
  const fake::HostGlobals& g = fake::globals();
  EXPECT_EQ(g.registerCalls, 1);
  EXPECT_STREQ(g.registeredName, "zelmo_video_filters_lumeroid_cadeno");
  // Compares the function's address; the entry itself is not run here.
  EXPECT_EQ(g.registeredEntry, &providerEntry);
}

TEST(Registration, EntryWithoutControlDeclaresVersionOnly) {
  fake::HostGlobals& g = fake::globals();
  g.control = nullptr;
  // The host globals are shared by every test in the process, so the check is on the increase by
  // one, not on an absolute count.
  const int32_t declares = g.declareCalls;
  providerEntry();
  EXPECT_EQ(g.declareCalls, declares + 1);
  EXPECT_STREQ(g.declaredName, "zelmo_video_filters_lumeroid_cadeno");
  EXPECT_EQ(g.declaredVersion[0], 1);
  EXPECT_EQ(g.declaredVersion[1], 0);
  EXPECT_EQ(g.declaredVersion[2], 0);
}

TEST(Registration, EntryRegistersAProviderTheHostKeeps) {
  fake::ExtensionControl control;
  fake::globals().control = &control;
  providerEntry();
  providerEntry();  // each call registers a new provider
  // The control is a local of this test: the global pointer must be cleared before it goes out of
  // scope, or a later entry call would use a dangling one.
  fake::globals().control = nullptr;
  ASSERT_EQ(control.registeredNames.size(), 2u);
  EXPECT_EQ(control.registeredNames[0], "zelmo_video_filters_lumeroid_cadeno");
  ASSERT_TRUE(control.providers[0]);
  // Both providers are still held by the control, so different addresses do mean two objects, not
  // one address used again.
  EXPECT_NE(control.providers[0].get(), control.providers[1].get());
  // The entry dropped its own reference: the host's is the only one.
  EXPECT_TRUE(control.providers[0]->hasOneRef());
  EXPECT_TRUE(control.logs.empty());  // the control is handed to the provider by the host later
}

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() : provider(new RefCountedObject<CadenoVideoFilterProvider>()) {}
  // Declared before the provider and therefore destroyed after it: the pointer the provider keeps
  // stays valid for its whole life.
  fake::ExtensionControl control;
  Ref<CadenoVideoFilterProvider> provider;
};

TEST_F(ProviderTest, SetExtensionControlKeepsAndLogs) {
  provider->setExtensionControl(&control);
  EXPECT_EQ(provider->extensionControl(), &control);
  EXPECT_EQ(control.logs, std::vector<std::string>{"CadenoVideoFilterProvider: sdk setExtensionControl for provider"});
  // Null replaces the stored pointer and adds no second log line.
  provider->setExtensionControl(nullptr);
  EXPECT_EQ(provider->extensionControl(), nullptr);
  EXPECT_EQ(control.logs.size(), 1u);
}

TEST_F(ProviderTest, EnumerateFiltersReportsTheOneFilter) {
  // The -7 marks show what was written: the second entry must still hold its own afterwards.
  halvora::FilterEntry entries[2] = {{-7, "x"}, {-7, "untouched"}};
  int32_t count = -1;
  provider->enumerateFilters(entries, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(entries[0].kind, 1);
  EXPECT_STREQ(entries[0].name, "lumeroid_cadeno");
  EXPECT_EQ(entries[1].kind, -7);
  // Null pointers are skipped: the count alone, the entry alone, nothing.
  count = -1;
  provider->enumerateFilters(nullptr, &count);
  EXPECT_EQ(count, 1);
  halvora::FilterEntry one = {0, nullptr};
  provider->enumerateFilters(&one, nullptr);
  EXPECT_STREQ(one.name, "lumeroid_cadeno");
  provider->enumerateFilters(nullptr, nullptr);
}

TEST_F(ProviderTest, CreateVideoFilterNeedsTheExactName) {
  for (const char* name : {"Lumeroid_cadeno", "LUMEROID_CADENO", "lumeroid_cadeno ", " lumeroid_cadeno",
                           "lumeroid_caden", "", static_cast<const char*>(nullptr)}) {
    // The conditional keeps a null name from being streamed as a C string when the check fails.
    EXPECT_FALSE(provider->createVideoFilter(name)) << (name ? name : "(null)");
  }
  provider->setExtensionControl(&control);
  // Setting the control logged a line of its own; with that removed, an empty log proves that a
  // refused name logs nothing.
  control.logs.clear();
  // The right name with a suffix: a comparison of the prefix alone would accept it.
  EXPECT_FALSE(provider->createVideoFilter("lumeroid_cadeno_x"));
  EXPECT_TRUE(control.logs.empty());
}

TEST_F(ProviderTest, CreateVideoFilterMakesIndependentFiltersAndLogsOncePerFilter) {
  // Before a control is set: a filter and no log.
  Ref<halvora::VideoFilter> f0 = provider->createVideoFilter("lumeroid_cadeno");
  ASSERT_TRUE(f0);
  EXPECT_TRUE(f0->hasOneRef());
  EXPECT_TRUE(control.logs.empty());
  provider->setExtensionControl(&control);
  control.logs.clear();
  Ref<halvora::VideoFilter> f1 = provider->createVideoFilter("lumeroid_cadeno");
  Ref<halvora::VideoFilter> f2 = provider->createVideoFilter("lumeroid_cadeno");
  ASSERT_TRUE(f1 && f2);
  EXPECT_NE(f1.get(), f2.get());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(control.logs, (std::vector<std::string>{"CadenoVideoFilterProvider: createVideoFilter",
                                                    "CadenoVideoFilterProvider: createVideoFilter"}));
  f1->addRef();
  EXPECT_FALSE(f1->hasOneRef());
  EXPECT_EQ(f1->release(), 1);
  // The count went 1, 2, 1 above. detach() hands over the pointer without releasing it, so this
  // release is the last one and f1's destructor does not release again.
  EXPECT_EQ(f1.detach()->release(), 0);  // the filter is gone
}

TEST_F(ProviderTest, OtherCreatorsReturnEmptyReferences) {
  EXPECT_FALSE(provider->emptyCreatorA("lumeroid_cadeno"));
  EXPECT_FALSE(provider->emptyCreatorB("lumeroid_cadeno"));
  provider->ignoredProviderCall();
  // None of these calls may leave an extra reference on the provider; the fixture's is still the
  // only one.
  EXPECT_TRUE(provider->hasOneRef());
}

}  // namespace
