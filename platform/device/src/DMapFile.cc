/*
 * Parses a device map file, with one alias per line followed by a device descriptor, into entries
 * kept in file order. Each line is stripped of comments and split into alias and descriptor text,
 * and the text is parsed. A relative "map" parameter is made absolute against the file's
 * directory. Lines are refused for a bad alias character, a missing or malformed descriptor, an
 * alias defined twice, or two aliases that name one type and address with different descriptors.
 * The free functions at the end store the map path in the BackendFactory singleton, which reads it
 * when resolving aliases.
 */
#include "Corvane/DMapFile.h"

#include "Corvane/BackendFactory.h"
#include "Corvane/Exception.h"
#include "Corvane/TextFile.h"

#include <filesystem>
#include <map>
#include <sstream>

namespace Corvane {

  namespace {
    // Only letters, digits, '_', '.' and '-' are allowed. Any other character, such as ':' or '/',
    // makes the line an error.
    bool isAliasCharacter(char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-';
    }

    /// The parameters in which two descriptors differ, each with both values ("absent" where one lacks it).
    std::string differingParameters(const DeviceDescriptor& first, const DeviceDescriptor& second) {
      // Present values are quoted, so an empty value shows as "" and stays distinct from a
      // parameter that is absent.
      auto valueIn = [](const DeviceDescriptor& descriptor, const std::string& key) {
        auto found = descriptor.parameters.find(key);
        return found == descriptor.parameters.end() ? std::string("absent") : "\"" + found->second + "\"";
      };
      // The ordered map collects the keys of both descriptors without duplicates, so the message
      // lists the parameters alphabetically. The bool is never read.
      std::map<std::string, bool> keys;
      for(const auto& entry : first.parameters) keys[entry.first] = true;
      for(const auto& entry : second.parameters) keys[entry.first] = true;
      std::string text;
      for(const auto& [key, unused] : keys) {
        const auto a = valueIn(first, key);
        const auto b = valueIn(second, key);
        if(a == b) continue;
        text += (text.empty() ? "" : ", ") + ("parameter \"" + key + "\" (" + a + " against " + b + ")");
      }
      return text;
    }

    /// One device (type and address) reached under two aliases must be described alike by both: the
    /// application shares one backend per descriptor, and a second descriptor would be a second board.
    void checkAliasesOfOneDevice(const DMapFile::Entry& entry, const std::vector<DMapFile::Entry>& earlier) {
      if(entry.descriptor.address.empty()) return; // devices without an address are told apart by their parameters
      for(const auto& other : earlier) {
        // Only entries with the same type and address are compared, and they are skipped when
        // their whole descriptors are equal.
        if(other.descriptor.type != entry.descriptor.type || other.descriptor.address != entry.descriptor.address ||
            other.descriptor == entry.descriptor) {
          continue;
        }
        throw Corvane::logic_error(entry.location() + ": the aliases \"" + other.alias + "\" (line " +
            std::to_string(other.line) + ") and \"" + entry.alias + "\" name one device (" + entry.descriptor.type +
            ":" + entry.descriptor.address + ") with different descriptors: " +
            differingParameters(other.descriptor, entry.descriptor) + "; give both aliases the same descriptor");
      }
    }
  } // namespace

  DMapFile DMapFile::load(const std::string& fileName) {
    std::istringstream text(TextFile::read(fileName, "device map file"));
    // The base directory is absolute, so relative map paths resolved below do not depend on the
    // working directory at the time the map is later opened.
    auto directory = std::filesystem::absolute(fileName).parent_path();
    return parse(text, fileName, directory.string());
  }

  DMapFile DMapFile::parse(std::istream& input, const std::string& fileName, const std::string& baseDirectory) {
    DMapFile dmap;
    dmap._fileName = fileName;
    std::string line;
    std::size_t lineNumber = 0;
    while(std::getline(input, line)) {
      ++lineNumber;
      // A '#' anywhere ends the line, including inside the descriptor text.
      if(auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      auto begin = line.find_first_not_of(" \t\r");
      // Blank and comment-only lines are skipped, but they still advance lineNumber, so messages
      // give the line's real number in the file.
      if(begin == std::string::npos) continue;
      Entry entry;
      entry.fileName = fileName;
      entry.line = lineNumber;
      auto aliasEnd = line.find_first_of(" \t", begin);
      entry.alias = line.substr(begin, aliasEnd - begin);
      auto located = [&](const std::string& message) {
        return Corvane::logic_error(entry.location() + ": " + message);
      };
      for(char c : entry.alias) {
        if(!isAliasCharacter(c)) throw located("invalid alias \"" + entry.alias + "\"");
      }
      auto textBegin = line.find_first_not_of(" \t\r", aliasEnd);
      // On a line holding only an alias, aliasEnd is npos, so this search is npos too and the line
      // is reported as having no descriptor.
      if(textBegin == std::string::npos) throw located("alias \"" + entry.alias + "\" has no device descriptor");
      // Trailing spaces, tabs and carriage returns are cut from the descriptor text.
      entry.text = line.substr(textBegin, line.find_last_not_of(" \t\r") + 1 - textBegin);
      try {
        entry.descriptor = DeviceDescriptor::parse(entry.text);
      }
      catch(const Corvane::logic_error& e) {
        // Descriptor parse errors are rethrown with the file:line prefix added.
        throw located(e.what());
      }
      if(auto map = entry.descriptor.parameters.find("map"); map != entry.descriptor.parameters.end()) {
        std::filesystem::path mapPath(map->second);
        // An empty or absolute map path is left as written. With base "/etc/dev", the value
        // "maps/../a.map" becomes "/etc/dev/a.map".
        if(!map->second.empty() && mapPath.is_relative()) {
          map->second = (std::filesystem::path(baseDirectory) / mapPath).lexically_normal().string();
        }
      }
      for(const auto& other : dmap._entries) {
        if(other.alias == entry.alias) {
          throw located("alias \"" + entry.alias + "\" already defined on line " + std::to_string(other.line));
        }
      }
      // Runs after the map path is normalised, so "x.map" and "./x.map" in the same directory
      // count as the same descriptor.
      checkAliasesOfOneDevice(entry, dmap._entries);
      dmap._entries.push_back(std::move(entry));
    }
    // Only a stream failure is an error; reaching end of file ends the loop normally.
    if(input.bad()) throw Corvane::logic_error("error reading device map file " + fileName);
    return dmap;
  }

  bool DMapFile::hasAlias(const std::string& alias) const {
    for(const auto& entry : _entries) {
      if(entry.alias == alias) return true;
    }
    return false;
  }

  const DMapFile::Entry& DMapFile::getEntry(const std::string& alias) const {
    for(const auto& entry : _entries) {
      if(entry.alias == alias) return entry;
    }
    throw Corvane::logic_error("device alias \"" + alias + "\" not found in device map file " + _fileName);
  }

  // Returns the first entry whose whole descriptor is equal, or null. The pointer refers into this
  // object's entries.
  const DMapFile::Entry* DMapFile::findEntry(const DeviceDescriptor& descriptor) const {
    for(const auto& entry : _entries) {
      if(entry.descriptor == descriptor) return &entry;
    }
    return nullptr;
  }

  // The path is kept in the factory singleton, so BackendFactory::resolve and createBackend use it
  // for every later alias lookup.
  void setDMapFilePath(const std::string& path) { BackendFactory::getInstance().setDMapFilePath(path); }

  std::string getDMapFilePath() { return BackendFactory::getInstance().getDMapFilePath(); }

} // namespace Corvane
