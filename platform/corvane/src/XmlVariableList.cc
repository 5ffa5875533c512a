/*
 * Writes the application's variables as an XML document. write() takes each variable of the tree,
 * chooses its feeder (a conflict throws), and files it into a Directory tree keyed by the parts of
 * its path. writeDirectory then emits a directory's variables before its subdirectories, indenting
 * two more spaces per level. Because both levels are std::map, names come out in sorted order.
 * Every name, path, unit, description and tag passes through escape().
 */
#include "Corvane/XmlVariableList.h"

#include "Corvane/StatusOutput.h"
#include "Corvane/Utilities.h"
#include "Corvane/detail/TextSanitising.h"
#include "Corvane/detail/VariableTree.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace Corvane {

  using detail::FeederChoice;

  namespace {
    struct Entry {
      const detail::TreeVariable* variable;
      FeederChoice feeder;
    };

    struct Directory {
      std::map<std::string, Directory> subdirectories;
      std::map<std::string, Entry> variables;
    };

    std::string feederName(FeederChoice::Kind kind) {
      switch(kind) {
        case FeederChoice::Kind::output: return "output";
        case FeederChoice::Kind::device: return "device";
        case FeederChoice::Kind::configuration: return "configuration";
        case FeederChoice::Kind::constant: return "constant";
        case FeederChoice::Kind::controlSystem: return "control_system";
      }
      return "?";
    }

    // A variable the control system cannot write only goes out. A writable one fed by the control
    // system only comes in. A writable one with any other feeder goes both ways.
    std::string directionName(const FeederChoice& feeder) {
      if(!feeder.writableByControlSystem) return "application_to_control_system";
      if(feeder.kind == FeederChoice::Kind::controlSystem) return "control_system_to_application";
      return "bidirectional";
    }

    void writeVariable(std::ostream& out, const std::string& indent, const std::string& name, const Entry& entry) {
      auto meta = detail::mergeMetadata(*entry.variable, entry.feeder);
      out << indent << "<variable name=\"" << XmlVariableList::escape(name) << "\" path=\""
          << XmlVariableList::escape(entry.variable->path) << "\" type=\"" << dataTypeName(meta.type)
          << "\" length=\"" << meta.nElements << "\" unit=\"" << XmlVariableList::escape(meta.unit)
          << "\" direction=\"" << directionName(entry.feeder) << "\" writable=\""
          << (entry.feeder.writableByControlSystem ? "true" : "false") << "\" feeder=\""
          << feederName(entry.feeder.kind) << "\""
          << (StatusOutput::isStatus(meta.type, meta.tags) ? " status=\"true\"" : "") << ">\n";
      out << indent << "  <description>" << XmlVariableList::escape(meta.description) << "</description>\n";
      // The tags are copied into a vector and sorted, so their output order does not depend on the
      // order of meta.tags.
      std::vector<std::string> tags(meta.tags.begin(), meta.tags.end());
      std::sort(tags.begin(), tags.end());
      for(auto& tag : tags) out << indent << "  <tag>" << XmlVariableList::escape(tag) << "</tag>\n";
      out << indent << "</variable>\n";
    }

    void writeDirectory(std::ostream& out, const std::string& indent, const Directory& directory) {
      for(auto& [name, entry] : directory.variables) writeVariable(out, indent, name, entry);
      for(auto& [name, sub] : directory.subdirectories) {
        out << indent << "<directory name=\"" << XmlVariableList::escape(name) << "\">\n";
        writeDirectory(out, indent + "  ", sub);
        out << indent << "</directory>\n";
      }
    }
  } // namespace

  std::string XmlVariableList::escape(const std::string& text) {
    std::string out;
    // The text is sanitised as UTF-8 first, so only the bytes that remain are escaped.
    for(char c : detail::sanitiseUtf8(text)) {
      switch(c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // kept through attribute-value normalisation and line-end handling
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        // Control characters other than tab, newline and carriage return are not allowed in XML
        // 1.0, so they become '?'. The cast keeps bytes of 0x80 and above, which are negative as
        // char, from being mistaken for control characters.
        default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
      }
    }
    return out;
  }

  void XmlVariableList::write(std::ostream& out, const std::string& applicationName, const detail::VariableTree& tree) {
    Directory root;
    for(auto& variable : tree.variables()) {
      auto feeder = detail::chooseFeeder(variable);
      if(!feeder.conflict.empty()) detail::throwConflict(variable, feeder.conflict);
      auto parts = Utilities::splitPath(variable.path);
      Directory* directory = &root;
      // Every part but the last names a directory, created on first use by operator[]. For parts
      // {A, b, c}, variable c is filed in root's A, then A's b.
      for(std::size_t i = 0; i + 1 < parts.size(); ++i) directory = &directory->subdirectories[parts[i]];
      // A later variable with the same path replaces the earlier one. A path without parts files
      // its variable under the empty name in the root.
      directory->variables.insert_or_assign(parts.empty() ? std::string() : parts.back(), Entry{&variable, feeder});
    }
    std::ostringstream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // a comment holds no "--": a name that has one is shown with "-" in its place
    std::string commentName = escape(applicationName);
    // The search restarts from the start after each replacement, so "---" becomes "--" and then
    // "-", and no "--" is left.
    for(auto at = commentName.find("--"); at != std::string::npos; at = commentName.find("--"))
      commentName.replace(at, 2, "-");
    text << "<!-- Channel Access name of a variable: the prefix (by default \"" << commentName
         << ":\"), then its path without the first \"/\", with \":\" for \"/\": /A/b is " << commentName
         << ":A:b -->\n";
    text << "<application name=\"" << escape(applicationName) << "\">\n";
    writeDirectory(text, "  ", root);
    text << "</application>\n";
    out << text.str();
  }

} // namespace Corvane
