// Tags that the framework and its adapters give a meaning to. A tag is given to an accessor or to a
// module (then every variable below it carries it); the control system sees the union.
#pragma once

namespace Corvane::Tags {

  /// A command input: each write asks for an action once ("rotate by", "re-initialise now",
  /// "print the trace"). Its value is no setting: it is not persisted and not restored at the next
  /// start, and a client may show it as an action rather than as a value to keep.
  inline constexpr const char* command = "_Corvane_command";

  /// A control-system-fed setting that starts from its default at every start (not persisted).
  inline constexpr const char* notPersisted = "_Corvane_notPersisted";

  /// Only the application writes this variable; the control system may not. On a control-system-fed
  /// write-back input: a record the application keeps (the last applied set, totals across restarts),
  /// persisted and restored like a setting. On an output with read-back: the read-back serves only
  /// the module's write-back consumers, and the module takes no value from the control system.
  inline constexpr const char* applicationWritesOnly = "_Corvane_applicationWritesOnly";

  /// A floating-point variable whose NaN means something (a table entry that holds no value, e.g. a bunch
  /// without a set-point). The control system takes NaN in writes to it (JSON null, or NaN in a binary
  /// body) and shows a NaN of it as JSON null. Every other variable refuses non-finite values; infinities
  /// are refused here too. The module that owns the variable gives the tag.
  inline constexpr const char* notANumberMeaningful = "_Corvane_notANumberMeaningful";

} // namespace Corvane::Tags
