/*
 * Renders a channel map into three text exports and writes them into a directory. The first is a
 * plain list of names, the second a CSV table of type, element count, unit and access, and the
 * third a request file listing writable persisted settings. Each renderer walks channel ids from 0
 * to size() minus one, in order. write() truncates any existing files and throws at the first file
 * that fails, so files written before that one stay on disk.
 */
#include "Corvane/Cs/ca/CaNameList.h"

#include "Corvane/Cs/PersistentSettings.h"

#include <Corvane/Exception.h>

#include <fstream>

namespace Corvane::Cs {

  namespace {
    const char* typeName(CaProtocol::Base type) {
      switch(type) {
      case CaProtocol::dbrString: return "STRING";
      case CaProtocol::dbrShort: return "SHORT";
      case CaProtocol::dbrFloat: return "FLOAT";
      case CaProtocol::dbrEnum: return "ENUM";
      case CaProtocol::dbrChar: return "CHAR";
      case CaProtocol::dbrLong: return "LONG";
      case CaProtocol::dbrDouble: return "DOUBLE";
      }
      // A value outside the listed cases is named DOUBLE.
      return "DOUBLE";
    }

    /// A CSV field: quoted where it holds a comma, a quote or a line break (quotes doubled).
    std::string csvField(const std::string& text) {
      // Text without special characters is returned unchanged; otherwise it is wrapped in quotes
      // with each quote doubled, so a"b becomes "a""b".
      if(text.find_first_of(",\"\r\n") == std::string::npos) return text;
      std::string quoted = "\"";
      for(char c : text) {
        if(c == '"') quoted += '"';
        quoted += c;
      }
      return quoted + "\"";
    }

    bool hasUnit(const CaChannel& channel) {
      using F = CaChannel::Field;
      // Only the value itself and its display and drive limit fields carry the variable's unit;
      // every other field gets an empty unit column.
      return channel.field == F::none || channel.field == F::highDisplay || channel.field == F::lowDisplay ||
          channel.field == F::highDrive || channel.field == F::lowDrive;
    }
  } // namespace

  std::string CaNameList::names(const CaChannelMap& channels) {
    std::string text;
    for(std::size_t id = 0; id < channels.size(); ++id) text += channels.at(id).name + "\n";
    return text;
  }

  std::string CaNameList::table(const CaChannelMap& channels) {
    std::string text = "name,type,count,unit,access\n";
    for(std::size_t id = 0; id < channels.size(); ++id) {
      const auto& channel = channels.at(id);
      // A channel is read/write only when it is the value itself, without a field, of a writable
      // variable.
      const bool writable = channel.field == CaChannel::Field::none && channel.variable->isWritable();
      text += csvField(channel.name) + "," + typeName(channel.nativeType) + "," + std::to_string(channel.nativeCount) +
          "," + csvField(hasUnit(channel) ? channel.variable->unit() : std::string()) + "," +
          (writable ? "read/write" : "read") + "\n";
    }
    return text;
  }

  std::string CaNameList::requestFile(const CaChannelMap& channels) {
    std::string text = "# The settings the station saves and restores itself, by their Channel Access names.\n";
    for(std::size_t id = 0; id < channels.size(); ++id) {
      const auto& channel = channels.at(id);
      // Field channels and read-only variables are never listed, nor are variables that
      // PersistentSettings does not persist under default options.
      if(channel.field != CaChannel::Field::none || !channel.variable->isWritable()) continue;
      if(!PersistentSettings::isPersisted(*channel.variable, PersistentSettings::Options{})) continue;
      // each setting once: a string setting by its whole text
      const bool isString = channel.variable->type() == DataType::string && channel.variable->nElements() == 1;
      // Names ending in .VAL or .VAL$ are left out.
      if(channel.name.ends_with(".VAL") || channel.name.ends_with(".VAL$")) continue;
      // A single-element string variable is listed only under its long-string channel, and any
      // other variable only under a channel that is not long-string.
      if(isString != channel.longString) continue;
      text += channel.name + "\n";
    }
    return text;
  }

  std::vector<std::filesystem::path> CaNameList::write(
      const CaChannelMap& channels, const std::filesystem::path& directory, const std::string& name) {
    std::vector<std::pair<std::filesystem::path, std::string>> files{
        {directory / (name + "_ca_names.txt"), names(channels)},
        {directory / (name + "_ca_names.csv"), table(channels)},
        {directory / (name + "_settings.req"), requestFile(channels)},
    };
    std::vector<std::filesystem::path> written;
    for(auto& [path, content] : files) {
      // Binary mode writes the content byte for byte, and trunc replaces any earlier file.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << content;
      out.close();
      // The stream is checked after close(), so a failure while flushing also throws.
      if(!out) throw runtime_error("cannot write " + path.string());
      written.push_back(path);
    }
    return written;
  }

} // namespace Corvane::Cs
