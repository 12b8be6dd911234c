// The system factory: one instance, and the distribution flavour of a VE
// read from its marker files inside the VE's root.
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/registration/KRASystemFactory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

TEST(KRASystemFactory, OneInstanceWithoutVEObjects)
{
    // getSystemFactory hands out the global defaultSystemFactory itself, not a new object.
    KRASystemFactory* factory = KRASystemFactory::getSystemFactory();
    EXPECT_EQ(factory, &defaultSystemFactory);
    // The plain factory makes no VE info or VE action objects and returns null for both.
    EXPECT_EQ(factory->getVEInfo(), nullptr);
    EXPECT_EQ(factory->getVEAction(), nullptr);
}

TEST(KRASystemFactory, GetPlatformReadsTheMarkersInsideTheVE)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  struct {
                      bool suse;
                      bool debian;
                      // Each case lists which markers exist and the expected type; the table shows
                      // the SuSE marker winning when both are present.
                      KRASystemFactory::OSDistributionType expected;
                  } cases[] = {{true, true, KRASystemFactory::OSSuSE},
                               {false, true, KRASystemFactory::OSDebian},
                               {true, false, KRASystemFactory::OSSuSE},
                               {false, false, KRASystemFactory::OSOther}};
                  // Each case uses a fresh VE id from 101 upward, so one case's markers never
                  // reach the next.
                  int veid = 101;
                  for (const auto& c : cases) {
                      SCOPED_TRACE(veid);
                      node.addVE(veid);
                      std::string root = node.veRoot(veid);
                      mkdir((root + "/etc").c_str(), 0755);
                      mkdir((root + "/etc/sysconfig").c_str(), 0755);
                      if (c.suse)
                          kratest::writeFile(root + krasys_paths::kVESuseMarker, "");
                      if (c.debian)
                          kratest::writeFile(root + krasys_paths::kVEDebianMarker, "12\n");
                      auto type = static_cast<KRASystemFactory::OSDistributionType>(7);
                      // getPlatform returns 1 for an existing VE and writes its type through the
                      // pointer.
                      EXPECT_EQ(defaultSystemFactory.getPlatform(veid, &type), 1);
                      EXPECT_EQ(type, c.expected);
                      ++veid;
                  }
                  // A marker that is only a link to the node's own file does not count.
                  node.addVE(200);
                  mkdir((node.veRoot(200) + "/etc").c_str(), 0755);
                  kratest::writeFile(node.path() + "/debian_version", "12\n");
                  // The VE's marker is a link to an absolute path in the node; it does not count,
                  // so the type is OSOther.
                  symlink((node.path() + "/debian_version").c_str(),
                          (node.veRoot(200) + krasys_paths::kVEDebianMarker).c_str());
                  auto type = KRASystemFactory::OSSuSE;
                  EXPECT_EQ(defaultSystemFactory.getPlatform(200, &type), 1);
                  EXPECT_EQ(type, KRASystemFactory::OSOther);

                  // With a null type pointer no path is resolved, shown by the resolve counter
                  // staying the same.
                  int before = node.access.resolves;
                  EXPECT_EQ(defaultSystemFactory.getPlatform(101, nullptr), 1);
                  EXPECT_EQ(node.access.resolves, before);

                  type = KRASystemFactory::OSSuSE;
                  // An unknown VE returns 0, sets the type to OSOther and leaves an error message.
                  EXPECT_EQ(defaultSystemFactory.getPlatform(555, &type), 0);
                  EXPECT_EQ(type, KRASystemFactory::OSOther);
                  EXPECT_STREQ(getErrorMessage(), "VE#555 does not exist");
              }),
              0);
}
