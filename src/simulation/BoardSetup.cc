/*
 * Turns a board set-up file into entries and writes them into a simulated board's registers. load
 * only parses, keeping each entry's file line for messages. applyTo checks each entry against the
 * board's register map, the register's size and its value range, then writes it, all in file
 * order.
 */
#include "simulation/BoardSetup.h"

#include <Corvane/DummyRegisterAccessor.h>
#include <Corvane/Exception.h>
#include <Corvane/TextFile.h>

#include <charconv>
#include <cmath>
#include <sstream>

namespace {
  // The word must be consumed entirely and be finite, so "1.5e" or "nan" count as not a number.
  bool parseFinite(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && rest == end && std::isfinite(value);
  }
} // namespace

BoardSetup BoardSetup::load(const std::string& fileName) {
  BoardSetup setup;
  setup._fileName = fileName;
  std::istringstream text(Corvane::TextFile::read(fileName, "board set-up file"));
  std::size_t lineNumber = 0;
  for(std::string line; std::getline(text, line);) {
    ++lineNumber;
    // A line without '#' gets npos from find, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    Entry entry;
    entry.line = lineNumber;
    // A blank or comment-only line has no register name and is skipped, but still counts, so later
    // errors name the right file line.
    if(!(words >> entry.registerName)) continue;
    for(std::string word; words >> word;) {
      double value = 0.0;
      if(!parseFinite(word, value)) {
        throw Corvane::logic_error("Board set-up file " + fileName + ":" + std::to_string(lineNumber) + ": \"" + word +
            "\" is not a finite number");
      }
      entry.values.push_back(value);
    }
    // A register name with no values after it is refused rather than ignored.
    if(entry.values.empty()) {
      throw Corvane::logic_error("Board set-up file " + fileName + ":" + std::to_string(lineNumber) + ": register " +
          entry.registerName + " without values");
    }
    setup._entries.push_back(std::move(entry));
  }
  return setup;
}

void BoardSetup::applyTo(Corvane::DummyBackend& board) const {
  // A throw midway leaves the registers of all earlier entries already written.
  for(const Entry& entry : _entries) {
    const std::string where = "Board set-up file " + _fileName + ":" + std::to_string(entry.line) + ": ";
    if(!board.getRegisterMap().hasRegister(entry.registerName)) {
      throw Corvane::logic_error(
          where + "the board's register map " + board.getRegisterMap().fileName() + " has no register " +
          entry.registerName);
    }
    Corvane::DummyRegisterAccessor<double> accessor(board, entry.registerName);
    if(entry.values.size() > accessor.size()) {
      throw Corvane::logic_error(where + std::to_string(entry.values.size()) + " values do not fit register " +
          entry.registerName + " of " + std::to_string(accessor.size()) + " elements");
    }
    // The range check comes before setAll, so an entry with one bad element writes none of its
    // values.
    checkRange(entry, board.getRegisterMap().getRegister(entry.registerName), where);
    accessor.setAll(entry.values);
  }
}

void BoardSetup::checkRange(const Entry& entry, const Corvane::RegisterInfo& info, const std::string& where) {
  const auto range = info.valueRange("register " + entry.registerName);
  // A register that reports no value range takes any finite value.
  if(!range) return;
  for(std::size_t i = 0; i < entry.values.size(); ++i) {
    if(range->fits(entry.values[i])) continue;
    // the register would hold the extreme of its range instead: the board would run with another setup
    std::ostringstream message;
    // Twelve digits show how far the refused value lies from the range limit, where the default
    // six could round it onto the limit.
    message.precision(12);
    message << where << "value " << entry.values[i] << " (element " << i << ") does not fit " << range->describe();
    throw Corvane::logic_error(message.str());
  }
}
