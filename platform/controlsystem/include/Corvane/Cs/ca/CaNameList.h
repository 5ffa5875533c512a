// The Channel Access names a server serves, as files for tools that take no HTTP (an archiver, a
// save/restore tool such as autosave), written beside the station's variable list:
//   <name>_ca_names.txt   every name, fields included, one a line and nothing else (an archiver's
//                         list of names to archive takes it as it is)
//   <name>_ca_names.csv   the same names with what a client meets: "name,type,count,unit,access"; type
//                         the native DBR type (DOUBLE, FLOAT, LONG, SHORT, CHAR, ENUM, STRING), count
//                         the native element count, unit the whole unit (of the variable; its limits'
//                         too), access "read/write" where a client with write access may write, else
//                         "read"
//   <name>_settings.req   a request file of the settings that the station itself saves and restores
//                         (PersistentSettings): one name a line ("#" lines are comments), a string
//                         setting under its ".$" name so that its text is saved whole
// The channels are those of a CaChannelMap: the order of its variables, each followed by its fields.
#pragma once

#include "Corvane/Cs/ca/CaChannelMap.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Corvane::Cs {

  class CaNameList {
   public:
    static std::string names(const CaChannelMap& channels);
    static std::string table(const CaChannelMap& channels);
    static std::string requestFile(const CaChannelMap& channels);

    /// Writes the three files as `directory`/`name`_...; returns their paths. Throws runtime_error
    /// naming a file that cannot be written.
    static std::vector<std::filesystem::path> write(
        const CaChannelMap& channels, const std::filesystem::path& directory, const std::string& name);
  };

} // namespace Corvane::Cs
