// Search Files or Folders on a GPT disk: the volumes below the GUID
// partition table are searched as those of a master table are. The disk is
// made by sfdisk, mkfs.fat and mcopy; the hits are the files mcopy wrote.
#include <gtest/gtest.h>

#include "../tree/tree_test_util.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

TEST(FindOnGpt, SearchesTheVolumesBelowTheGuidPartitionTable)
{
    if (!ToolsPresent({"sfdisk", "mkfs.fat", "mcopy", "truncate"})) GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    TempDir dir;
    const std::string img = dir.path + "/gpt.img";
    const std::string script = "set -e; cd '" + dir.path + "'; truncate -s 20M gpt.img;"
                               " printf 'label: gpt\\nstart=2048, size=20000, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n'"
                               " | sfdisk -q gpt.img; mkfs.fat --offset 2048 -F 16 gpt.img 10000 >/dev/null;"
                               " echo hello > h.txt; mmd -i gpt.img@@1M ::EFI; mcopy -i gpt.img@@1M h.txt ::EFI/HELLO.TXT;"
                               " mcopy -i gpt.img@@1M h.txt ::TOP.TXT";
    ASSERT_EQ(RunCommand(script).status, 0);
    for (const char* where : {"hd1", "hd1/#1"}) {
        test::CliResult r = test::RunCli({"--disk", img, "find", where, "*.TXT"});
        EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        EXPECT_NE(r.out.find("TOP.TXT\t"), std::string::npos) << where << ": " << r.out;
        EXPECT_NE(r.out.find("EFI/HELLO.TXT\t"), std::string::npos) << where << ": " << r.out;
    }
}

}  // namespace
}  // namespace quarnel
