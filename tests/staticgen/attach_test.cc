// A generator attached to the central object: its own Setup first, then the stored settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/memory_stores.h"
#include "core/vantry.h"
#include "staticgen/hugo.h"
#include "staticgen/jekyll.h"
#include "staticgen/standin.h"

namespace vantry::staticgen {
namespace {

using testing::StandIn;

class AttachTest : public ::testing::Test {
 protected:
  AttachTest() : tool_("hugo") {
    // Copied into a string at once: the pointer from getenv may not outlive the setenv below.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    ::setenv("PATH", (tool_.dir() + "/bin").c_str(), 1);
    vantry_.Store = vantry::testing::MakeMemoryStore();
  }
  ~AttachTest() override { ::setenv("PATH", old_path_.c_str(), 1); }

  StandIn tool_;
  std::string old_path_;
  vantry::Vantry vantry_;
};

TEST_F(AttachTest, StoredRecordOverridesWhatSetupFound) {
  // Saved before Attach, with an Exe that differs from the one Setup finds on PATH, so the checks
  // can tell which of the two came last.
  ASSERT_TRUE(vantry_.Store->Config
                  ->SaveRaw("staticgen_hugo",
                            R"({"Root":"/srv/site","Public":"/srv/site/public",)"
                            R"("Exe":"/opt/hugo/bin/hugo","Args":["--minify"],"CleanPublic":false})")
                  .ok());
  HugoSettings s;
  s.Root = ".";
  s.Public = "public";
  s.CleanPublic = true;
  auto hugo = std::make_shared<Hugo>(s);
  ASSERT_TRUE(vantry_.Attach(hugo).ok());
  HugoSettings got = hugo->settings();
  EXPECT_EQ(got.Exe, "/opt/hugo/bin/hugo");
  EXPECT_EQ(got.Root, "/srv/site");
  EXPECT_EQ(got.Args, std::vector<std::string>{"--minify"});
  EXPECT_FALSE(got.CleanPublic);
  EXPECT_EQ(vantry_.StaticGen, hugo);
}

TEST_F(AttachTest, WithoutAStoredRecordTheRecordIsStored) {
  HugoSettings s;
  s.Root = ".";
  s.Public = "public";
  s.CleanPublic = true;
  auto hugo = std::make_shared<Hugo>(s);
  ASSERT_TRUE(vantry_.Attach(hugo).ok());
  Result<std::string> stored = vantry_.Store->Config->GetRaw("staticgen_hugo");
  ASSERT_TRUE(stored.ok());
  // The exact text fixes the order of the keys, and the Exe in it shows that Setup had filled the
  // settings before they were stored.
  EXPECT_EQ(stored.value(), R"({"Root":".","Public":"public","Exe":")" + tool_.dir() +
                                R"(/bin/hugo","Args":[],"CleanPublic":true})");
}

TEST_F(AttachTest, MissingToolAttachesNothing) {
  ::setenv("PATH", "/nonexistent", 1);
  auto jekyll = std::make_shared<Jekyll>(JekyllSettings{});
  Status st = vantry_.Attach(jekyll);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "exec: \"jekyll\": executable file not found in $PATH");
  // A failed Setup leaves the central object without a generator, not with one that cannot run.
  EXPECT_EQ(vantry_.StaticGen, nullptr);
}

}  // namespace
}  // namespace vantry::staticgen
