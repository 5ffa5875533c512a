/*
 * An application module that, when built, searches the whole application for feeding numeric
 * status outputs carrying the status tag and all requested tags, subscribes to each once, and to
 * its string message output when one lies beside it. Outputs that a nested aggregator already
 * covers are skipped in favour of that aggregator's own output, and the union is kept as this
 * aggregator's covered set. Its status and message outputs are placed beside its own directory.
 * The main loop turns each input into a known status, picks the deciding input by the priority
 * mode, writes result and explanation, then waits for any input.
 */
#include "Corvane/StatusAggregator.h"

#include "Corvane/Exception.h"
#include "Corvane/StatusWithMessage.h"
#include "Corvane/Utilities.h"
#include "Corvane/detail/Nodes.h"

#include <algorithm>
#include <map>
#include <set>

namespace Corvane {

  namespace {
    /// Higher wins. Statuses are already within OK..WARNING.
    int rank(StatusAggregator::PriorityMode mode, std::int32_t status) {
      using Mode = StatusAggregator::PriorityMode;
      switch(status) {
        // The mode ofwk ranks OFF 4, FAULT 3, WARNING 2, others 1; fwok ranks FAULT 4, WARNING 3,
        // others 2, OFF 1; every other mode ranks FAULT 4, WARNING 3, OFF 2, others 1.
        case StatusOutput::FAULT: return mode == Mode::ofwk ? 3 : 4;
        case StatusOutput::WARNING: return mode == Mode::ofwk ? 2 : 3;
        case StatusOutput::OFF: return mode == Mode::ofwk ? 4 : (mode == Mode::fwok ? 1 : 2);
        default: return mode == Mode::fwok ? 2 : 1;
      }
    }

    std::string joined(const std::unordered_set<std::string>& tags) {
      // Sorting makes the text stable: {"b", "a"} gives "a, b".
      std::set<std::string> sorted(tags.begin(), tags.end());
      std::string text;
      for(auto& tag : sorted) text += (text.empty() ? "" : ", ") + tag;
      return text;
    }
  } // namespace

  StatusAggregator::StatusAggregator(Module* owner, const std::string& outputName, const std::string& description,
      PriorityMode mode, const std::unordered_set<std::string>& tagsToAggregate,
      const std::unordered_set<std::string>& outputTags)
  : ApplicationModule(owner, outputName, description), _mode(mode) {
    if(!entityNode()) return; // built without owner: a placeholder
    auto leaf = Utilities::getUnqualifiedName(outputName);
    if(leaf.empty() || leaf == "." || leaf == "..") {
      throw logic_error("StatusAggregator " + getQualifiedName() + ": the output name '" + outputName +
          "' does not end in a variable name");
    }
    // the own outputs do not exist yet, so the search cannot find them
    findInputs(tagsToAggregate);
    // the module's directory is "<outputName>"; its outputs lie beside it, at "<outputName>"
    _status = StatusOutput(this, "../" + leaf, description, outputTags);
    _message = ScalarOutput<std::string>(
        this, "../" + leaf + StatusWithMessage::messageSuffix, "", description + " (message)", outputTags);
  }

  void StatusAggregator::findInputs(const std::unordered_set<std::string>& tagsToAggregate) {
    auto* root = entityNode();
    while(root->parent) root = root->parent;
    // Starts at the root so outputs of any module in the application are found.
    auto all = root->object->getAccessorListRecursive();

    std::map<std::string, detail::AccessorNode*> stringOutputs;
    std::vector<detail::AccessorNode*> candidates;
    std::set<std::string> coveredByNested;
    for(auto& variable : all) {
      auto* a = variable.accessorNode();
      // Inputs, unowned accessors and outputs of disabled subtrees are never aggregated.
      if(!a->isFeeding() || !a->owner || a->owner->isDisabled()) continue;
      auto path = a->path();
      // Every scalar string output is recorded, tagged or not, so that message outputs can be
      // found by path later.
      if(a->type == DataType::string && a->nElements == 1) stringOutputs[path] = a;
      auto tags = a->allTags();
      if(!tags.count(StatusOutput::tag)) continue;
      // An empty set of requested tags accepts any status output.
      if(!std::all_of(tagsToAggregate.begin(), tagsToAggregate.end(), [&](auto& t) { return tags.count(t) > 0; })) {
        continue;
      }
      // A matching output that is not a numeric scalar aborts construction instead of being
      // skipped.
      if(!isNumeric(a->type) || a->nElements != 1) {
        throw logic_error("StatusAggregator " + getQualifiedName() + ": the status output " + path + " (" +
            a->describe() + ") is not a numeric scalar");
      }
      candidates.push_back(a);
      auto* module = a->owner->owningModule();
      // A nested aggregator's own output stays a candidate; only the outputs it covers are
      // dropped.
      if(auto* nested = module ? dynamic_cast<StatusAggregator*>(module->object) : nullptr) {
        coveredByNested.insert(nested->_covered.begin(), nested->_covered.end());
      }
    }

    std::set<std::string> taken;
    for(auto* a : candidates) {
      auto path = a->path();
      // Outputs covered by a nested aggregator are skipped, and several accessors with one path
      // are subscribed once.
      if(coveredByNested.count(path) || !taken.insert(path).second) continue;
      Input input;
      input.path = path;
      input.status = ScalarPushInput<std::int32_t>(this, path, "", "");
      // a status that never comes (its module waits for a device that is down) must not hold the result back
      input.status.startWithoutInitialValue();
      auto messagePath = path + StatusWithMessage::messageSuffix;
      if(stringOutputs.count(messagePath)) {
        input.message = ScalarPushInput<std::string>(this, messagePath, "", "");
        input.message.startWithoutInitialValue();
        input.hasMessage = true;
      }
      _inputs.push_back(std::move(input));
    }
    // An aggregator with nothing to aggregate is an error, so mainLoop always has at least one
    // input.
    if(_inputs.empty()) {
      throw logic_error("StatusAggregator " + getQualifiedName() + ": no status output (tag " + StatusOutput::tag +
          (tagsToAggregate.empty() ? std::string() : " with the tags " + joined(tagsToAggregate)) +
          ") was built before it");
    }
    _covered.assign(taken.begin(), taken.end());
    _covered.insert(_covered.end(), coveredByNested.begin(), coveredByNested.end());
  }

  int StatusAggregator::decidingInput(PriorityMode mode, const std::vector<std::int32_t>& statuses, bool& mixed) {
    mixed = false;
    if(statuses.empty()) return -1;
    if(mode == PriorityMode::fwWarnMixed) {
      bool anyOk = std::count(statuses.begin(), statuses.end(), StatusOutput::OK) > 0;
      bool anyOff = std::count(statuses.begin(), statuses.end(), StatusOutput::OFF) > 0;
      bool anyWorse = std::any_of(statuses.begin(), statuses.end(),
          [](auto s) { return s == StatusOutput::FAULT || s == StatusOutput::WARNING; });
      // In fwWarnMixed, OK and OFF together with no FAULT or WARNING are mixed: {OK, OFF, OK} sets
      // mixed and returns 1, the first OFF.
      if(anyOk && anyOff && !anyWorse) {
        mixed = true;
        return static_cast<int>(std::find(statuses.begin(), statuses.end(), StatusOutput::OFF) - statuses.begin());
      }
    }
    int best = 0;
    for(int i = 1; i < static_cast<int>(statuses.size()); ++i) {
      // Strict comparison keeps the earliest of equal ranks: in fwok, {WARNING, FAULT, FAULT}
      // gives 1.
      if(rank(mode, statuses[i]) > rank(mode, statuses[best])) best = i;
    }
    return best;
  }

  std::string StatusAggregator::explain(const Input& input, std::int32_t result, bool mixed) {
    // The checks run from most basic to most specific, so a missing value is reported before
    // invalid data or an unknown number.
    if(!input.status.accessorNode()->hasValue) return input.path + " has no value yet";
    auto raw = input.status.value();
    if(input.status.dataValidity() == DataValidity::faulty) return input.path + " has invalid data";
    if(raw < StatusOutput::OK || raw > StatusOutput::WARNING) {
      return input.path + " has the unknown status value " + std::to_string(raw);
    }
    if(mixed) return input.path + " is OFF while others are OK";
    if(input.hasMessage && !input.message.value().empty()) return input.message.value();
    return input.path + " switched to " + StatusOutput::toString(result);
  }

  void StatusAggregator::mainLoop() {
    auto group = readAnyGroup();
    std::vector<std::int32_t> statuses(_inputs.size());
    while(true) {
      for(std::size_t i = 0; i < _inputs.size(); ++i) {
        const auto& status = _inputs[i].status;
        auto s = status.value();
        bool known = status.accessorNode()->hasValue && s >= StatusOutput::OK && s <= StatusOutput::WARNING;
        // A missing value, faulty data or a number outside OK..WARNING counts as FAULT, which
        // keeps rank() within its range.
        statuses[i] = status.dataValidity() == DataValidity::faulty || !known ? StatusOutput::FAULT : s;
      }
      bool mixed = false;
      auto decider = static_cast<std::size_t>(decidingInput(_mode, statuses, mixed));
      // A mixed result is reported as WARNING, not as the OFF of the deciding input.
      std::int32_t result = mixed ? StatusOutput::WARNING : statuses[decider];
      // Prefers the first faulty input that has a value, so the message names a real fault rather
      // than a missing value.
      if(result == StatusOutput::FAULT) decider = faultWithValue(statuses, decider);
      // An OK result clears the message.
      auto message = result == StatusOutput::OK ? std::string() : explain(_inputs[decider], result, mixed);
      _message.writeIfDifferent(message);
      _status.writeIfDifferent(result);
      // Blocks until any input changes, then all statuses are re-evaluated.
      group.readAny();
    }
  }

  std::size_t StatusAggregator::faultWithValue(const std::vector<std::int32_t>& statuses, std::size_t decider) const {
    for(std::size_t i = 0; i < _inputs.size(); ++i) {
      if(statuses[i] == StatusOutput::FAULT && _inputs[i].status.accessorNode()->hasValue) return i;
    }
    return decider;
  }

} // namespace Corvane
