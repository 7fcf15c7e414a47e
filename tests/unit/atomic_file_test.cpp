/*
 * Tests the replacement of a file's content, the temporary names used for it and the failure
 * texts, inside a real folder made by mkdtemp under /tmp. After each replacement, the folder
 * listing shows whether anything besides the expected files was left. Failures are compared by
 * their whole text, which names the step that failed and the errno.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace platform {
namespace {

// A folder under /tmp that is removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/atomic-file-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the folder's name; on failure path_
    // stays empty, which the first test asserts against.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor, whatever goes
    // wrong.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    // Names come in the order the directory gives them, so the checks below compare one-entry
    // folders or counts only.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

 private:
  std::string path_;
};

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingElse) {
  const TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/devices.json";
  { std::ofstream(path) << "an old and much longer content that must not survive in part\n"; }
  // With umask 027 the new file's mode must come out as 0640; the previous mask is restored
  // straight after the call so that later tests see it unchanged.
  const mode_t previous = ::umask(027);
  const auto replaced = replaceFile(path, "[]\n");
  ::umask(previous);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(support::readFile(path), "[]\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"devices.json"});
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);  // 0666 less the umask

  // A symbolic link is replaced itself; what it pointed to stays.
  const std::string target = folder.path() + "/target";
  { std::ofstream(target) << "kept"; }
  const std::string link = folder.path() + "/link.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(replaceFile(link, "new"));
  EXPECT_EQ(support::readFile(target), "kept");
  EXPECT_EQ(support::readFile(link), "new");
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  // lstat looks at the name itself, so after replacement the link is gone and a regular file
  // stands in its place.
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

// A leftover temporary file of the same name (another process of the same
// id) is passed by and left alone.
TEST(ReplaceFile, PassesByALeftoverTemporaryFile) {
  const TempFolder folder;
  const std::string path = folder.path() + "/d.csv";
  // The temporary name for this process id and counter 0 is taken in advance by another file.
  const std::string leftover = temporaryFileName(path, static_cast<unsigned long>(::getpid()), 0);
  { std::ofstream(leftover) << "someone else's"; }
  ASSERT_TRUE(replaceFile(path, "a,b\r\n"));
  EXPECT_EQ(support::readFile(path), "a,b\r\n");
  EXPECT_EQ(support::readFile(leftover), "someone else's");
  // Two entries, the result and the leftover, so no temporary file of this call stayed behind.
  EXPECT_EQ(folder.names().size(), 2u);
}

// Each failing step leaves the folder as it was, and its text says which
// step failed.
TEST(ReplaceFile, FailuresLeaveTheFolderAsItWasAndSayWhatFailed) {
  const TempFolder folder;
  // The parent folder does not exist, so creating the temporary file fails with ENOENT, and the
  // text names that folder.
  const std::string missing = folder.path() + "/missing/devices.json";
  const auto created = replaceFile(missing, "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(fileFailureText(missing, created.error()),
            "cannot write " + missing + ": cannot create a temporary file in " + folder.path() +
                "/missing: no such file or directory");

  const std::string directory = folder.path() + "/taken";
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  // A directory stands where the file should go, so the replace step fails with EISDIR; the folder
  // listing then shows that no temporary file remains.
  const auto replaced = replaceFile(directory, "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(fileFailureText(directory, replaced.error()),
            "cannot write " + directory + ": cannot replace it: is a directory");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"taken"});
}

TEST(ReplaceFile, NamesAndTexts) {
  // Temporary names stay in the target's folder, put a dot before the base name, and add the pid,
  // the counter and .tmp after it.
  EXPECT_EQ(temporaryFileName("out/devices.json", 4711, 0), "out/.devices.json.4711.0.tmp");
  EXPECT_EQ(temporaryFileName("devices.json", 12, 3), ".devices.json.12.3.tmp");
  EXPECT_EQ(temporaryFileName("/d.json", 1, 0), "/.d.json.1.0.tmp");
  // folderOf gives "/" for a file at the root and "." for a bare name, so a creation failure
  // always has a folder to name.
  EXPECT_EQ(folderOf("a/b/c.json"), "a/b");
  EXPECT_EQ(folderOf("/c.json"), "/");
  EXPECT_EQ(folderOf("c.json"), ".");
  // A write failure carries only the errno text, while a create failure also names the folder,
  // here "." for a bare name.
  EXPECT_EQ(fileFailureText("d.json", {FileStep::write, ENOSPC}),
            "cannot write d.json: no space left on device");
  EXPECT_EQ(fileFailureText("d.json", {FileStep::create, EACCES}),
            "cannot write d.json: cannot create a temporary file in .: permission denied");
}

}  // namespace
}  // namespace platform
