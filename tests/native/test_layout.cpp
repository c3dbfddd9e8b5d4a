// The library stands alone: none of its sources includes a header of the package's
// glue, so that it builds and links without R's package code.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns bare file names, without the directory and in whatever order readdir gives them;
// subdirectories are not searched. A directory that cannot be opened gives an empty list, not an
// error.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 2 && (name.rfind(".h") == name.size() - 2 || name.rfind(".cpp") == name.size() - 4))
        names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(Layout, TheLibraryIncludesNoHeaderOfThePackage) {
  const std::string src = VARSIFT_SOURCE_DIR;
  const std::vector<std::string> package = files_in(src + "/package");
  const std::vector<std::string> library = files_in(src + "/library");
  // An empty list would let the loops below pass without checking a single include.
  ASSERT_FALSE(package.empty());
  ASSERT_FALSE(library.empty());
  std::set<std::string> package_headers;
  for (const std::string &name : package)
    if (name.rfind(".h") == name.size() - 2) package_headers.insert(name);
  for (const std::string &name : library) {
    std::ifstream in(src + "/library/" + name);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find("#include");
      if (at == std::string::npos) continue;
      // With no opening delimiter, open + 1 wraps from npos to 0; that close is never used, since
      // the next line skips the line.
      const auto open = line.find_first_of("\"<", at), close = line.find_first_of("\">", open + 1);
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string header = line.substr(open + 1, close - open - 1);
      // Compares the last path component, so "../a/b.h" is looked up as b.h; without a slash, npos
      // + 1 is 0 and the whole name is kept.
      EXPECT_EQ(package_headers.count(header.substr(header.rfind('/') + 1)), 0u) << name << " includes " << header;
      // Also catches a package/ path whose file is not in the set, such as one in a subdirectory.
      EXPECT_EQ(header.find("package/"), std::string::npos) << name << " includes " << header;
    }
  }
}
