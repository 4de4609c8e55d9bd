// The order in which our programs look for the module.
#include "refhost/module_locator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "refhost/error.h"

namespace refhost {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway folder tree and asks locateModule which module file it picks, with root_/bin
// standing for the folder of the running program. The tests put files in place with touch, then
// call locate with or without an explicitly named path. The environment variable is cleared before
// and after each test, so neither the caller's setting nor an earlier test can decide the result.
class ModuleLocator : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests apart, whether they run in one process or
        // in several at once.
        root_ = fs::temp_directory_path() /
                ("quiltra-locator-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was cut short may have left files under this very
        // name.
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        ::unsetenv(ModuleEnvironmentVariable);
    }
    void TearDown() override {
        ::unsetenv(ModuleEnvironmentVariable);
        fs::remove_all(root_);
    }
    void touch(const fs::path& relative) {
        // ofstream creates the file but not its folders.
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "module";
    }
    ModuleLocation locate(const std::optional<fs::path>& named = std::nullopt) {
        return locateModule(named, root_ / "bin", ExecutableModulePlaces);
    }
    fs::path root_;
};

TEST_F(ModuleLocator, EachPlaceWinsOverTheOnesAfterIt) {
    touch("lib/Quiltra.so");
    touch("lib/quiltra/Quiltra.so");
    ::setenv(ModuleEnvironmentVariable, "/from/environment.so", 1);

    // No file is created at this path or at the environment's, so both are returned without having
    // to exist.
    EXPECT_EQ(locate("/named.so").path, "/named.so");
    EXPECT_EQ(locate("/named.so").origin, "--plugin");
    EXPECT_EQ(locate().path, "/from/environment.so");
    EXPECT_EQ(locate().origin, "QUILTRA_PLUGIN");

    ::setenv(ModuleEnvironmentVariable, "", 1);  // empty is unset
    // Paths compare element by element, so a result spelled root_/bin/../lib/Quiltra.so would not
    // be equal.
    EXPECT_EQ(locate().path, root_ / "lib/Quiltra.so");
    fs::remove(root_ / "lib/Quiltra.so");
    EXPECT_EQ(locate().path, root_ / "lib/quiltra/Quiltra.so");
}

TEST_F(ModuleLocator, AFolderNamedLikeTheModuleIsNotIt) {
    // The folder sits in the place that is looked at first, so a mere existence check would return
    // it.
    fs::create_directories(root_ / "lib/Quiltra.so");
    touch("lib/quiltra/Quiltra.so");
    EXPECT_EQ(locate().path, root_ / "lib/quiltra/Quiltra.so");
}

TEST_F(ModuleLocator, NothingFoundSaysWhereItLookedAndHowToNameOne) {
    try {
        locate();
        FAIL() << "expected an error";
    } catch (const Error& error) {
        const std::string text = error.what();
        // Each place that was tried must appear in full, along with both ways of naming a module.
        EXPECT_NE(text.find((root_ / "lib/Quiltra.so").string()), std::string::npos) << text;
        EXPECT_NE(text.find((root_ / "lib/quiltra/Quiltra.so").string()), std::string::npos)
            << text;
        EXPECT_NE(text.find("--plugin FILE"), std::string::npos) << text;
        EXPECT_NE(text.find("QUILTRA_PLUGIN"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

TEST(ThisBinaryFolder, IsTheFolderOfTheRunningTest) {
    // On Linux /proc/self/exe is a link to the running binary; canonical resolves it to the real
    // path.
    EXPECT_EQ(thisBinaryFolder(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace refhost
