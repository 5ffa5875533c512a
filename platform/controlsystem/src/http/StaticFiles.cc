/*
 * Serves a fixed table of request paths, each mapped to a file name in either the page directory
 * or the plotting library's directory. A path that is not in the table gets nothing, so no part of
 * a request path is ever joined to a directory. The directories come from the environment
 * variables or, failing those, from a place relative to the shared library holding this code,
 * found through dladdr. missingFiles lets startup warn about the two files the page cannot work
 * without. get reads the file anew on every request and answers nothing when it is absent.
 */
#include "http/StaticFiles.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace Corvane::Cs {

  namespace {
    /// What the page loads, by the path it asks for: the page's own files (its icon also under the
    /// path a browser asks for by itself, /favicon.ico) and the plotting library's two. Nothing else
    /// of either directory is served (the npm manifests, node_modules).
    struct ServedFile {
      std::string_view path;
      bool fromPlotLibrary;
      std::string_view name;
    };
    // Looked up by exact string comparison: "/App.js" or "/index.html/" match no entry.
    constexpr std::array servedFiles{ServedFile{"/", false, "index.html"},
        ServedFile{"/index.html", false, "index.html"}, ServedFile{"/app.js", false, "app.js"},
        ServedFile{"/style.css", false, "style.css"}, ServedFile{"/favicon.svg", false, "favicon.svg"},
        ServedFile{"/favicon.ico", false, "favicon.svg"},
        ServedFile{"/vendor/uplot/uPlot.iife.min.js", true, "uPlot.iife.min.js"},
        ServedFile{"/vendor/uplot/uPlot.min.css", true, "uPlot.min.css"}};

    std::filesystem::path environmentPath(const char* name) {
      const char* value = std::getenv(name);
      // A variable that is unset and one set to an empty string both give an empty path, which the
      // callers take as not set.
      return value && *value ? std::filesystem::path(value) : std::filesystem::path();
    }

    /// The file this library was loaded from (empty when the loader cannot say).
    std::filesystem::path thisLibrary() {
      Dl_info info{};
      // dladdr, given the address of a function defined here, names the shared object that holds
      // this code; a result of 0 or no file name means the loader cannot say.
      if(dladdr(reinterpret_cast<const void*>(&thisLibrary), &info) == 0 || !info.dli_fname) return {};
      std::error_code ignored;
      // canonical resolves symbolic links, so the web root is looked for beside the real library
      // file; on failure the name the loader gave is used as it is.
      auto file = std::filesystem::canonical(info.dli_fname, ignored);
      return file.empty() ? std::filesystem::path(info.dli_fname) : file;
    }

    constexpr const char* pageFile = "index.html";
    constexpr const char* plotLibraryFile = "uPlot.iife.min.js";
  } // namespace

  std::filesystem::path StaticFiles::defaultWebRoot() {
    auto library = thisLibrary();
    // An empty web root makes get answer nothing for every file of the page.
    if(library.empty()) return {};
    // lexically_normal removes "." and ".." steps from the joined path without touching the file
    // system.
    return (library.parent_path() / CORVANE_CS_WEB_DIR_FROM_LIBRARY).lexically_normal();
  }

  std::filesystem::path StaticFiles::webRootFromEnvironment() {
    auto fromEnvironment = environmentPath("CORVANE_CS_WEB_DIR");
    return fromEnvironment.empty() ? defaultWebRoot() : fromEnvironment;
  }

  std::filesystem::path StaticFiles::plotLibraryDirFromEnvironment(const std::filesystem::path& webRoot) {
    auto fromEnvironment = environmentPath("CORVANE_CS_PLOT_DIR");
    // The plotting directory follows the web root that was chosen, so setting only
    // CORVANE_CS_WEB_DIR moves both.
    return fromEnvironment.empty() ? webRoot / "node_modules" / "uplot" / "dist" : fromEnvironment;
  }

  std::vector<std::string> StaticFiles::missingFiles(
      const std::filesystem::path& webRoot, const std::filesystem::path& plotLibraryDir) {
    std::vector<std::string> warnings;
    std::error_code ignored;
    // Only index.html and the uPlot script are checked, so app.js, style.css and the icons may be
    // missing without a warning. An error, such as a directory that does not exist, counts as a
    // missing file.
    if(!std::filesystem::is_regular_file(webRoot / pageFile, ignored)) {
      warnings.push_back("no operator page (" + std::string(pageFile) + ") in " + webRoot.string() +
          ": \"/\" answers 404; set CORVANE_CS_WEB_DIR to the page's folder");
    }
    if(!std::filesystem::is_regular_file(plotLibraryDir / plotLibraryFile, ignored)) {
      warnings.push_back("no plotting library (" + std::string(plotLibraryFile) + ") in " + plotLibraryDir.string() +
          ": the operator page cannot plot arrays; run scripts/install-deps.sh before building and installing, "
          "or set CORVANE_CS_PLOT_DIR to the folder of uPlot's distribution files");
    }
    return warnings;
  }

  StaticFiles::StaticFiles(std::filesystem::path webRoot, std::filesystem::path plotLibraryDir)
  : _webRoot(std::move(webRoot)), _plotLibraryDir(std::move(plotLibraryDir)) {}

  // The comparison is case-sensitive: ".HTML" gives application/octet-stream. The path
  // /favicon.ico reads favicon.svg, so it is answered as image/svg+xml.
  std::string StaticFiles::contentType(const std::filesystem::path& file) {
    auto extension = file.extension().string();
    if(extension == ".html") return "text/html; charset=utf-8";
    if(extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
    if(extension == ".css") return "text/css; charset=utf-8";
    if(extension == ".json") return "application/json";
    if(extension == ".svg") return "image/svg+xml";
    if(extension == ".png") return "image/png";
    return "application/octet-stream";
  }

  std::optional<HttpResponse> StaticFiles::get(const std::string& path) const {
    // Both "/" and "/index.html" lead to the same file.
    auto served = std::find_if(servedFiles.begin(), servedFiles.end(), [&](auto& f) { return f.path == path; });
    if(served == servedFiles.end()) return std::nullopt;
    auto& directory = served->fromPlotLibrary ? _plotLibraryDir : _webRoot;
    if(directory.empty()) return std::nullopt;
    auto file = directory / served->name;
    std::error_code ignored;
    // is_regular_file follows symbolic links and refuses a directory; any error counts as no file.
    if(!std::filesystem::is_regular_file(file, ignored)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    // The file can still fail to open, for example for lack of permission, and that also answers
    // nothing.
    if(!in) return std::nullopt;
    std::ostringstream content;
    // The whole file is read into the body on every call; nothing is kept in memory between
    // requests.
    content << in.rdbuf();
    HttpResponse response;
    response.contentType = contentType(file);
    response.body = content.str();
    // no-cache lets the browser keep a copy but makes it revalidate before each use, so a changed
    // page is picked up on reload.
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
  }

} // namespace Corvane::Cs
