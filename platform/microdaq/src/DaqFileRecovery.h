// Files of the ring that a writer left open ("<stem>_<index>.h5.tmp") because it was stopped
// without completing them (killed, power cut). Each is handled before the ring writes into its
// directory again, so that no new file replaces it unseen:
//  - a file that opens: its trigger groups that cannot be read (the one being written at the
//    stop) are taken out, and the file becomes "<stem>_<index>.h5" with the complete triggers
//    (the writer flushes each trigger, so these are all the triggers written before the stop);
//    one without any complete trigger is removed;
//  - a file that does not open is set aside as "<stem>_<index>.h5.interrupted" (or "...-2", ...),
//    byte for byte.
// Each file gives one report line naming it, what became of it and how many triggers were lost.
#pragma once

#include "DaqDirectory.h"

#include <string>
#include <vector>

namespace Corvane {

  class DaqFileRecovery {
   public:
    /// The ring's names: a complete file is "<stem>_<index>" + completeSuffix, the file being written (and a
    /// left-over one) has temporarySuffix after that.
    static inline const std::string completeSuffix = ".h5";
    static inline const std::string temporarySuffix = ".tmp";

    /// Recovers the left-over files of `stem` in `directory`; one report line per file.
    static std::vector<std::string> recoverAll(const DaqDirectory& directory, const std::string& stem);

    /// Recovers one left-over file (a name in `directory`); returns its report line.
    static std::string recover(const DaqDirectory& directory, const std::string& leftOver);

   private:
    static std::string setAside(const DaqDirectory& directory, const std::string& leftOver, const std::string& cause);
  };

} // namespace Corvane
