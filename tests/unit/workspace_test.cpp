// Workspace removal: the tree walk, retries and the single report, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

class WorkspaceTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        root = MakeTempFolder("workspace_test");
        SinkReset();
        SeamPosixClearFaults();
        SeamPosixFakeSleep(1);
    }
    void TearDown() override
    {
        SeamPosixClearFaults();
        SeamPosixFakeSleep(0);
        std::error_code ignored;
        fs::permissions(root, fs::perms::all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
};

TEST_F(WorkspaceTest, EmptyWorkspaceGoesOnTheFirstAttemptWithoutSleeping)
{
    fs::path workspace = root / "ws";
    fs::create_directory(workspace);
    RemoveWorkspace(Native(workspace).c_str(), nullptr);
    EXPECT_FALSE(fs::exists(workspace));
    EXPECT_EQ(SeamPosixSleepCalls(), 0u);
    EXPECT_EQ(SinkCaptured()->count, 0u);
}

TEST_F(WorkspaceTest, NestedFoldersDotFoldersAndReadOnlyFilesAreAllRemoved)
{
    fs::path workspace = root / "ws";
    Touch(workspace / "setup.exe");
    Touch(workspace / "^$Setup" / "Setup.ini");
    Touch(workspace / "^$Setup" / "a" / "b" / "c" / "deep.txt");
    Touch(workspace / ".cache" / "index");
    Touch(workspace / ".hidden-file");
    Touch(workspace / "ro" / "readonly.dll");
    chmod((workspace / "ro" / "readonly.dll").c_str(), 0444);
    Touch(workspace / "top-readonly.txt");
    chmod((workspace / "top-readonly.txt").c_str(), 0444);
    fs::create_directories(workspace / "empty" / "inner");

    EXPECT_NE(RemoveTree(Native(workspace).c_str()), 0);
    EXPECT_FALSE(fs::exists(workspace));
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(WorkspaceTest, TreeWalkDoesNotFollowALinkOutOfTheWorkspace)
{
    fs::path outside = root / "outside";
    Touch(outside / "keep.txt");
    fs::path workspace = root / "ws";
    fs::create_directory(workspace);
    fs::create_directory_symlink(outside, workspace / "link");
    EXPECT_NE(RemoveTree(Native(workspace).c_str()), 0);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(WorkspaceTest, FileThatCannotBeDeletedGivesFiveAttemptsThenOneReport)
{
    fs::path workspace = root / "ws";
    Touch(workspace / "deep" / "locked.dat");
    Touch(workspace / "other.txt");
    Touch(workspace / "sibling" / "x.txt");
    SeamPosixInjectFault(SEAM_FAULT_DELETE, "locked.dat", 0);

    std::string path = Native(workspace);
    RemoveWorkspace(path.c_str(), nullptr);
    EXPECT_EQ(SeamPosixSleepCalls(), 5u);
    EXPECT_EQ(SeamPosixSleptMilliseconds(), 10000u);
    EXPECT_EQ(SinkCaptured()->count, 1u);
    EXPECT_STREQ(SinkCaptured()->code, "ER2200");
    EXPECT_EQ(std::string(SinkCaptured()->text), path + "\n\nCould not delete workspace.");
    // Everything else is gone but the folders that lead to the file.
    EXPECT_TRUE(fs::exists(workspace / "deep" / "locked.dat"));
    EXPECT_FALSE(fs::exists(workspace / "other.txt"));
    EXPECT_FALSE(fs::exists(workspace / "sibling"));
}

TEST_F(WorkspaceTest, ReadOnlyFileThatCannotBeMadeWritableStaysAndIsReported)
{
    fs::path workspace = root / "ws";
    Touch(workspace / "readonly.dll");
    chmod((workspace / "readonly.dll").c_str(), 0444);
    SeamPosixInjectFault(SEAM_FAULT_MAKE_WRITABLE, "readonly.dll", 0);
    RemoveWorkspace(Native(workspace).c_str(), nullptr);
    EXPECT_STREQ(SinkCaptured()->code, "ER2200");
    EXPECT_TRUE(fs::exists(workspace / "readonly.dll"));
}

TEST_F(WorkspaceTest, FileReleasedBeforeTheLastAttemptIsRemovedWithoutReport)
{
    // The fault stands for a file held open that its holder releases after a while.
    // Each attempt tries the file twice (as it is, then after clearing read-only), so
    // 2k failing calls make k attempts fail; the attempt after them succeeds.
    struct Case {
        unsigned failingCalls;
        unsigned failedAttempts;
    } cases[] = {{2, 1}, {4, 2}, {8, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE("attempts failing: " + std::to_string(c.failedAttempts));
        SinkReset();
        SeamPosixClearFaults();
        SeamPosixFakeSleep(1);   // also sets the count of sleeps back to 0
        fs::path workspace = root / ("ws" + std::to_string(c.failedAttempts));
        Touch(workspace / "busy.log");
        SeamPosixInjectFaultTimes(SEAM_FAULT_DELETE, "busy.log", c.failingCalls);
        RemoveWorkspace(Native(workspace).c_str(), nullptr);
        EXPECT_FALSE(fs::exists(workspace));
        EXPECT_EQ(SinkCaptured()->count, 0u);
        EXPECT_EQ(SeamPosixSleepCalls(), c.failedAttempts);
    }
}

TEST_F(WorkspaceTest, WorkspaceAlreadyGoneIsReportedAfterFiveAttempts)
{
    std::string path = Native(root / "never-made");
    RemoveWorkspace(path.c_str(), nullptr);
    EXPECT_EQ(SeamPosixSleepCalls(), 5u);
    EXPECT_STREQ(SinkCaptured()->code, "ER2200");
}

TEST_F(WorkspaceTest, EntriesWhoseFullPathsExceedEveryPathBufferAreRemoved)
{
    // A workspace path of 249 characters leaves no room for a 10-character name in a
    // buffer of 260; below it a chain of folders reaches beyond 800 characters, with a
    // file at each level and a read-only one at the bottom, as an installer may leave.
    fs::path workspace = root;
    while (Native(workspace).size() < 220)
        workspace /= std::string(20, 'd');
    workspace /= std::string(249 - Native(workspace).size() - 1, 'w');
    ASSERT_EQ(Native(workspace).size(), 249u);
    Touch(workspace / "a-long-file-name.bin");
    fs::create_directories(workspace / "a-long-folder");
    Touch(workspace / "s");
    fs::path deep = workspace;
    for (int level = 0; level < 6; level++) {
        deep /= std::string(100, char('a' + level));
        Touch(deep / "f.txt");
    }
    Touch(deep / "readonly.dll");
    chmod((deep / "readonly.dll").c_str(), 0444);
    ASSERT_GT(Native(deep / "readonly.dll").size(), 800u);
    std::string before = fs::current_path().string();

    EXPECT_NE(RemoveTree(Native(workspace).c_str()), 0);
    EXPECT_FALSE(fs::exists(workspace));
    EXPECT_TRUE(fs::exists(workspace.parent_path()));
    // The current directory the walk went through is put back.
    EXPECT_EQ(fs::current_path().string(), before);
}

}  // namespace
