// The operator page's files: the page and the plotting library's two files are served, nothing
// else of their directories (npm manifests, node_modules, folders).
#include "../../platform/controlsystem/src/http/StaticFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using Corvane::Cs::StaticFiles;

namespace {
  // Parent directories are made first so that files under node_modules/uplot/dist can be written.
  // The temporary ofstream closes at the end of the statement, so the content is on disk before
  // StaticFiles reads it.
  void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
} // namespace

// The web directory holds the page's files beside manifests, a hidden file and a folder that must
// not be served. The plot directory holds two library files that are served and one that is not.
TEST(StaticFiles, ServesThePageAndItsPlottingLibraryAlone) {
  // the working directory is the test program's own scratch directory
  std::filesystem::path web = std::filesystem::absolute("web");
  auto plot = web / "node_modules" / "uplot" / "dist";
  for(auto name : {"index.html", "app.js", "style.css", "favicon.svg", "package.json", "package-lock.json", ".hidden"})
    writeFile(web / name, std::string("content of ") + name);
  for(auto name : {"uPlot.iife.min.js", "uPlot.min.css", "uPlot.esm.js"})
    writeFile(plot / name, std::string("content of ") + name);
  std::filesystem::create_directories(web / "folder");

  // Library files are reached only under "/vendor/uplot/" and by their listed names.
  // "/node_modules/uplot/dist/..." misses even though the file lies under web.
  StaticFiles files(web, plot);
  struct Case {
    std::string path;
    std::string served; ///< the file's content, empty for none (404)
    std::string contentType;
  };
  // "/" answers with index.html and "/favicon.ico" with favicon.svg. A "..", a trailing slash or
  // an empty path gets no answer.
  const Case cases[] = {
      {"/", "content of index.html", "text/html; charset=utf-8"},
      {"/index.html", "content of index.html", "text/html; charset=utf-8"},
      {"/app.js", "content of app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "content of style.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "content of favicon.svg", "image/svg+xml"},
      {"/favicon.ico", "content of favicon.svg", "image/svg+xml"},
      {"/vendor/uplot/uPlot.iife.min.js", "content of uPlot.iife.min.js", "text/javascript; charset=utf-8"},
      {"/vendor/uplot/uPlot.min.css", "content of uPlot.min.css", "text/css; charset=utf-8"},
      {"/node_modules", "", ""},
      {"/node_modules/", "", ""},
      {"/node_modules/uplot/dist/uPlot.iife.min.js", "", ""},
      {"/package.json", "", ""},
      {"/package-lock.json", "", ""},
      {"/folder", "", ""},
      {"/.hidden", "", ""},
      {"/vendor/uplot/uPlot.esm.js", "", ""},
      {"/vendor/uplot/", "", ""},
      {"/vendor/uplot/../../app.js", "", ""},
      {"/app.js/", "", ""},
      {"", "", ""},
  };
  for(const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = files.get(c.path);
    // An empty expected body marks a path with no answer at all.
    if(c.served.empty()) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    // ASSERT stops the case here, so answer is never dereferenced when empty.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.served);
    EXPECT_EQ(answer->contentType, c.contentType);
  }

  // a listed file that is a folder, or missing, is not served either
  std::filesystem::remove(web / "style.css");
  // A directory now carries the listed name style.css, and it is refused like a missing file.
  std::filesystem::create_directories(web / "style.css");
  EXPECT_FALSE(files.get("/style.css").has_value());
  // With an empty plot directory, the library's listed files are not served.
  EXPECT_FALSE(StaticFiles(web, {}).get("/vendor/uplot/uPlot.min.css").has_value());
}
