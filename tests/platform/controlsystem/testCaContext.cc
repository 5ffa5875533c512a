// Monitor updates are encoded once per value, DBR type and count, and shared by every subscriber
// that asked for the same.
#include "../../platform/controlsystem/src/ca/CaContext.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace Corvane::Cs;

namespace {
  SharedValue valueOf(double number) {
    auto value = std::make_shared<ControlSystemValue<double>>();
    value->data = {number};
    value->version = VersionNumber();
    return SharedValue(std::shared_ptr<const ControlSystemValue<double>>(value));
  }
} // namespace

TEST(CaContext, AnUpdateIsEncodedOncePerTypeAndSharedBySubscribers) {
  CsTest::App app;
  TestFacility test{app};
  test.runApplication();
  std::vector<ControlSystemVariable*> variables;
  for(auto& [path, variable] : app.getControlSystem().variables()) variables.push_back(variable.get());
  WriteCounters counters;
  CaContext context(CaChannelMap(variables, "st:"), CaWriters({}, false, false), counters, {});
  const auto gain = *context.channels.idOf("st:S:gain");

  auto first = valueOf(1.5);
  auto a = context.encoded(gain, first, 20, 0);
  auto b = context.encoded(gain, first, 20, 0);
  EXPECT_EQ(a.payload.get(), b.payload.get());
  EXPECT_EQ(context.encodings, 1u);
  EXPECT_EQ(context.cacheHits, 1u);
  // another type: its own encoding, shared in turn
  auto c = context.encoded(gain, first, 34, 0);
  EXPECT_NE(c.payload.get(), a.payload.get());
  EXPECT_EQ(context.encoded(gain, first, 34, 0).payload.get(), c.payload.get());
  EXPECT_EQ(context.encodings, 2u);
  // a new version is encoded anew, also when its value is equal
  auto second = valueOf(1.5);
  auto d = context.encoded(gain, second, 20, 0);
  EXPECT_NE(d.payload.get(), a.payload.get());
  EXPECT_EQ(context.encodings, 3u);
}
