// The parts of the support page that need no browser engine.

#include "app/webview/web_views.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(SupportEntry, IsOfferedOnlyWithAChatWebsiteId) {
  BrandConfig brand;
  EXPECT_FALSE(SupportEntry::visible(brand));
  brand.crispId = "wid";
  EXPECT_TRUE(SupportEntry::visible(brand));
}

}  // namespace
}  // namespace tarnwick::app
