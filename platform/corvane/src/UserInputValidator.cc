#include "Corvane/UserInputValidator.h"

#include "Corvane/Logger.h"
#include "Corvane/detail/NetworkVariable.h"
#include "Corvane/detail/Nodes.h"

#include <algorithm>
#include <mutex>

namespace Corvane {

  bool UserInputValidator::validate(const TransferElementID& changed) {
    if(!changed.isValid()) return replayFirstCheck();
    std::vector<std::size_t> selected;
    auto it = _index.find(changed);
    if(it == _index.end()) return false;
    const std::size_t changedIndex = it->second;
    for(std::size_t r = 0; r < _rules.size(); ++r) {
      if(_rules[r].watches(changedIndex)) selected.push_back(r);
    }
    if(selected.empty()) return false;
    // A value of another module no newer than one this validator checked or sent back before is that module's answer
    // to the same change (two modules that set one value back to different fallbacks): restored here, not answered
    // again, or they would send each other their fallbacks for ever. A request is judged whatever its version.
    auto& changedInput = *_variables[changedIndex];
    const bool answersAChange = !changedInput.holdsRequest() && !changedInput.checkedVersion.isNull() &&
        changedInput.node->version <= changedInput.checkedVersion;
    if(!answersAChange && !changedInput.holdsRequest()) changedInput.checkedVersion = changedInput.node->version;

    bool replaced = false;
    std::vector<bool> reported(_rules.size(), false);
    std::vector<std::string> reasons(_variables.size());
    std::vector<bool> restored(_variables.size(), false);
    std::vector<std::string> fallbackNotes(_variables.size());
    std::vector<std::size_t> failed;
    // Sweep until no restore changes a value any more: a restored value may break a rule that
    // was checked before it. Each input changes at most once (to its fixed target), so this ends.
    while(true) {
      failed.clear();
      bool changedInSweep = false;
      for(auto r : selected) {
        auto& rule = _rules[r];
        if(holds(rule)) continue;
        failed.push_back(r);
        if(!reported[r]) {
          reported[r] = true;
          report(rule.message);
        }
        for(auto v : rule.variables) {
          auto& input = *_variables[v];
          if(reasons[v].find(rule.message) == std::string::npos) {
            reasons[v] += (reasons[v].empty() ? "" : " ") + rule.message;
          }
          const bool toFallback = !input.holdsRequest() && input.restoresToFallback();
          const auto before = toFallback ? input.valueText() : std::string();
          if(!restoreInput(input)) continue;
          changedInSweep = replaced = restored[v] = true;
          if(toFallback && fallbackNotes[v].empty()) {
            fallbackNotes[v] = replacementNote(input, before, true, rule.message);
          }
        }
      }
      if(!changedInSweep) break;
    }

    // A restored request is refused (the value in force stays); another module's value is sent back.
    for(std::size_t v = 0; v < _variables.size(); ++v) {
      if(!restored[v] || (answersAChange && !_variables[v]->holdsRequest())) continue;
      setBack(*_variables[v], reasons[v]);
      if(!fallbackNotes[v].empty() && _variables[v]->node->direction.withReturn) {
        Logger::instance().log(Logger::Severity::warning, "UserInputValidator", fallbackNotes[v]);
      }
    }
    // a request whose value the rules put back to the value in force is refused too, although nothing changed
    for(auto r : failed) {
      for(auto v : _rules[r].variables) {
        if(!restored[v] && _variables[v]->node->openRequest()) _variables[v]->node->refuseRequest(reasons[v]);
      }
    }

    // Accept the changed input when it passed.
    const bool inFailedRule =
        std::any_of(failed.begin(), failed.end(), [&](std::size_t r) { return _rules[r].watches(changedIndex); });
    if(!inFailedRule && !_holdVerdicts) acceptInput(*_variables[changedIndex]);
    return replaced;
  }

  void UserInputValidator::accept(const TransferElementID& changed) {
    if(!changed.isValid()) {
      for(auto v : _passedFirstCheck) acceptInput(*_variables[v]);
      for(auto v : _standingAtFirstCheck) _variables[v]->node->acceptRequest();
      _passedFirstCheck.clear();
      _standingAtFirstCheck.clear();
      return;
    }
    auto it = _index.find(changed);
    if(it != _index.end()) acceptInput(*_variables[it->second]);
  }

  void UserInputValidator::refuseOpenRequests(const std::string& reason) {
    for(auto& input : _variables) {
      if(!input->node->openRequest()) continue;
      input->restoreToValueInForce();
      input->node->refuseRequest(reason);
    }
  }

  void UserInputValidator::acceptInput(Variable& input) {
    input.accept();
    input.node->acceptRequest();
  }

  UserInputValidator::GiveWay UserInputValidator::giveWayToStartValues(
      const std::vector<bool>& judged, const std::vector<bool>& together) {
    auto isJudged = [&](std::size_t r) { return judged.empty() || judged[r]; };
    auto isJudgedTogether = [&](std::size_t r) { return isJudged(r) && (together.empty() || together[r]); };
    auto inJudgedRule = [&](std::size_t v) {
      for(std::size_t r = 0; r < _rules.size(); ++r)
        if(isJudged(r) && _rules[r].watches(v)) return true;
      return false;
    };
    // the inputs with a start value, in the order their fallbacks were first set
    std::vector<std::size_t> candidates;
    auto consider = [&](std::size_t v) {
      if(std::find(candidates.begin(), candidates.end(), v) != candidates.end() || !inJudgedRule(v)) return;
      if(_variables[v]->keepFound()) candidates.push_back(v);
    };
    for(auto v : _replayOrder) consider(v);
    for(std::size_t v = 0; v < _variables.size(); ++v) consider(v);

    GiveWay result;
    result.reported.assign(_rules.size(), false);
    result.reasons.resize(_variables.size());
    auto reportOnce = [&](std::size_t r) {
      if(result.reported[r]) return;
      result.reported[r] = true;
      this->report(_rules[r].message);
    };
    auto& gaveWay = result.inputs;
    auto& reasons = result.reasons;
    auto hasGivenWay = [&](std::size_t v) { return std::find(gaveWay.begin(), gaveWay.end(), v) != gaveWay.end(); };
    // a limit gives way to a rule only when no input of it with a plain fallback could
    auto mayGiveWay = [&](std::size_t r, std::size_t v) {
      if(!_variables[v]->isLimit) return true;
      return std::none_of(candidates.begin(), candidates.end(),
          [&](std::size_t other) { return !_variables[other]->isLimit && _rules[r].watches(other); });
    };
    // puts the input (at its found value) back to its start value for `broken`
    auto giveWay = [&](std::size_t v, const std::vector<std::size_t>& broken) {
      auto& input = *_variables[v];
      const auto foundText = input.valueText();
      const bool toFallback = input.restoresToFallback();
      input.takeStart();
      gaveWay.push_back(v);
      for(auto r : broken) {
        reportOnce(r);
        reasons[v] += (reasons[v].empty() ? "" : " ") + _rules[r].message;
      }
      result.notes.push_back(replacementNote(input, foundText, toFallback, reasons[v]));
    };
    for(auto v : candidates) {
      auto& input = *_variables[v];
      if(!input.foundDiffers()) continue;
      // the input broke a failing rule when its start value alone makes the rule hold; a rule on this input
      // alone holds the found value to the module's start value, as a write would be
      std::vector<std::size_t> broken;
      for(std::size_t r = 0; r < _rules.size(); ++r) {
        if(!isJudged(r) || !_rules[r].watches(v) || !mayGiveWay(r, v) || holds(_rules[r])) continue;
        input.takeStart();
        if(_rules[r].variables.size() == 1 || holds(_rules[r])) broken.push_back(r);
        input.takeFound();
      }
      if(!broken.empty()) giveWay(v, broken);
    }
    // A rule that no value breaks alone (two found values together, or an input without fallback): its inputs give
    // way one at a time, in the order above, until it holds, or all of them, as a write would be set back. Their
    // start values may break rules checked before: the pass runs until nothing gives way.
    const auto firstTogether = gaveWay.size();
    for(bool gave = true; gave;) {
      gave = false;
      for(std::size_t r = 0; r < _rules.size(); ++r) {
        if(!isJudgedTogether(r) || holds(_rules[r])) continue;
        for(auto v : candidates) {
          if(!_rules[r].watches(v) || !mayGiveWay(r, v) || hasGivenWay(v) || !_variables[v]->foundDiffers()) continue;
          giveWay(v, {r});
          gave = true;
          if(holds(_rules[r])) break;
        }
      }
    }
    // Only what the rules need gives way: a found value that holds with the others as now decided comes back
    // (of a delay and a flat-top too long together and a sound filling, the filling stays), the last given way first.
    for(auto i = gaveWay.size(); i-- > firstTogether;) {
      const auto v = gaveWay[i];
      auto& input = *_variables[v];
      input.takeFound();
      bool allHold = true;
      for(std::size_t r = 0; r < _rules.size() && allHold; ++r) {
        if(isJudged(r) && _rules[r].watches(v)) allHold = holds(_rules[r]);
      }
      if(!allHold) {
        input.takeStart();
        continue;
      }
      gaveWay.erase(gaveWay.begin() + static_cast<std::ptrdiff_t>(i));
      result.notes.erase(result.notes.begin() + static_cast<std::ptrdiff_t>(i));
      reasons[v].clear();
    }
    return result;
  }

  bool UserInputValidator::replayFirstCheck() {
    if(_rules.empty()) return false;
    auto decided = giveWayToStartValues({}, {});
    std::vector<bool> inFailedRule(_variables.size(), false);
    for(std::size_t r = 0; r < _rules.size(); ++r) {
      if(holds(_rules[r])) continue;
      if(!decided.reported[r]) report(_rules[r].message);
      for(auto v : _rules[r].variables) inFailedRule[v] = true;
    }
    for(auto v : decided.inputs) setBack(*_variables[v], decided.reasons[v]);
    for(const auto& note : decided.notes) logGaveWay(note);
    _passedFirstCheck.clear();
    _standingAtFirstCheck.clear();
    for(const auto& rule : _rules) {
      for(auto v : rule.variables) {
        if(inFailedRule[v]) {
          // A rule that still fails leaves its values as they are, unaccepted. An operator's request among them is
          // refused; another module's (it asked for verdicts) stands as its value would without asking, as the
          // rule fails with or without it.
          auto* node = _variables[v]->node;
          auto request = node->openRequest();
          if(!request) continue;
          if(request->origin) {
            if(!_holdVerdicts) node->acceptRequest();
            else _standingAtFirstCheck.push_back(v);
          }
          else {
            _variables[v]->restoreToValueInForce();
            node->refuseRequest(rule.message);
          }
          continue;
        }
        // a request that arrived before the first check waits for the module's verdict like any other
        if(!_holdVerdicts) {
          acceptInput(*_variables[v]);
          continue;
        }
        _variables[v]->accept();
        if(std::find(_passedFirstCheck.begin(), _passedFirstCheck.end(), v) == _passedFirstCheck.end()) {
          _passedFirstCheck.push_back(v);
        }
      }
    }
    return !decided.inputs.empty();
  }

  void UserInputValidator::takeStartValues() {
    for(auto& variable : _variables) variable->takeVariableStartValue();
  }

  bool UserInputValidator::decideStartValues() {
    if(_rules.empty()) return false;
    std::vector<bool> known(_variables.size(), false);
    for(std::size_t v = 0; v < _variables.size(); ++v) known[v] = _variables[v]->takeVariableStartValue();
    // a rule with an input whose start value nobody knows yet is judged at the first check
    std::vector<bool> judged(_rules.size(), false);
    for(std::size_t r = 0; r < _rules.size(); ++r) {
      judged[r] = std::all_of(
          _rules[r].variables.begin(), _rules[r].variables.end(), [&](std::size_t v) { return known[v]; });
    }
    // Values that break a rule together give way here only where every input of the rule has a start value of this
    // validator: this module alone decides what gives way. A rule on a value that another module decides about may
    // fail on a value that module sets back after this one, and the first check judges it.
    std::vector<bool> together(_rules.size(), false);
    for(std::size_t r = 0; r < _rules.size(); ++r) {
      together[r] = judged[r] && std::all_of(_rules[r].variables.begin(), _rules[r].variables.end(),
          [&](std::size_t v) { return _variables[v]->hasStartValue(); });
    }
    auto decided = giveWayToStartValues(judged, together);
    for(auto v : decided.inputs) _variables[v]->startVariableWithValue();
    for(const auto& note : decided.notes) logGaveWay(note);
    // A start value whose every rule was judged and holds is taken: it need not wait for this module as a request.
    // A module that checks a value further after its rules (a register) marks it undecided again.
    for(std::size_t v = 0; v < _variables.size(); ++v) {
      bool taken = known[v];
      for(std::size_t r = 0; r < _rules.size() && taken; ++r) {
        if(_rules[r].watches(v)) taken = judged[r] && holds(_rules[r]);
      }
      _variables[v]->node->startValueTaken = taken;
    }
    return !decided.inputs.empty();
  }

  bool UserInputValidator::refuse(const TransferElementID& changed, const std::string& reason) {
    if(!changed.isValid()) return false;
    auto it = _index.find(changed);
    if(it == _index.end()) return false;
    auto& input = *_variables[it->second];
    if(input.node->openRequest()) {
      // a request returns to the value in force, and is refused: nothing is written
      input.restoreToValueInForce();
      input.node->refuseRequest(reason);
      return true;
    }
    // a request decided already (a later write superseded it, another module refused it) is refused once
    if(input.holdsRequest() && _holdVerdicts) return input.restoreToValueInForce();
    // Another module's value, or a request that validate() let into force because the module holds no verdicts (it
    // should: the value was in force until now): back to the value accepted before it, sent back.
    if(!(_holdVerdicts ? input.restore() : input.takeBackAcceptance())) return false;
    input.node->explainSetBack(reason);
    sendBack(*input.node);
    return true;
  }

  bool UserInputValidator::refuseFound(const TransferElementID& found, const std::string& reason) {
    if(!found.isValid()) return false;
    auto it = _index.find(found);
    if(it == _index.end()) return false;
    auto& input = *_variables[it->second];
    const auto foundText = input.valueText();
    if(!input.giveWayToFallback()) return false;
    setBack(input, reason);
    Logger::instance().log(
        Logger::Severity::warning, "UserInputValidator", replacementNote(input, foundText, true, reason));
    return true;
  }

  void UserInputValidator::setBack(Variable& input, const std::string& reason) {
    if(input.holdsRequest() && input.holdsValueInForce()) {
      // the value in force stays: the request is refused, nothing is written
      input.node->refuseRequest(reason);
      return;
    }
    // another value (a request returned to the fallback): written back, which answers an open request with it
    input.node->explainSetBack(reason);
    sendBack(*input.node);
    input.checkedVersion = input.node->version;
    // a newer value waiting kept the write back: the request is refused all the same
    if(input.node->openRequest()) input.node->refuseRequest(reason);
  }

  SharedValue UserInputValidator::valueInForceOf(const detail::AccessorNode& node) {
    return node.variable ? node.variable->valueInForceShared() : SharedValue{};
  }

  std::string UserInputValidator::replacementNote(
      const Variable& input, const std::string& found, bool toFallback, const std::string& reason) {
    return input.node->path() + " " + found +
        (toFallback ? " replaced by its default " : " replaced by its accepted value ") + input.valueText() + ": " +
        reason;
  }

  void UserInputValidator::logGaveWay(const std::string& note) {
    Logger::instance().log(Logger::Severity::warning, "UserInputValidator", note);
  }

  void UserInputValidator::sendBack(detail::AccessorNode& node) {
    if(!node.direction.withReturn || !node.canSend) return;
    if(node.channel) {
      std::lock_guard lock(node.channel->inbox().mutex);
      if(node.channel->size() > 0) return;
    }
    node.write(false);
  }

  void UserInputValidator::checkInput(const detail::AccessorNode& node) {
    if(node.isFeeding()) {
      throw logic_error("UserInputValidator: " + node.path() + " is an output (" + node.describe() +
          "); rules can only watch inputs");
    }
  }

  bool UserInputValidator::holds(const Rule& rule) const {
    try {
      return rule.predicate();
    }
    catch(std::exception& e) {
      std::string inputs;
      for(auto v : rule.variables) inputs += (inputs.empty() ? "" : ", ") + _variables[v]->node->path();
      throw logic_error("UserInputValidator: the rule \"" + rule.message + "\" on " + inputs +
          " could not be evaluated: " + e.what());
    }
  }

  void UserInputValidator::report(const std::string& message) const {
    if(_errorFunction) _errorFunction(message);
    else Logger::instance().log(Logger::Severity::warning, "UserInputValidator", message);
  }

} // namespace Corvane

