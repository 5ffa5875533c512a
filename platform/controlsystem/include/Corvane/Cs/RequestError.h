// A request of a control-system client that is refused: the HTTP status to answer with and a
// message that says what was wrong. Nothing has been changed when it is thrown.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvane::Cs {

  class RequestError : public std::runtime_error {
   public:
    /// A NUL in `message` is written "\u0000": what() would end the message there.
    RequestError(int status, const std::string& message)
    : std::runtime_error(withoutNul(message)), _status(status) {}
    int status() const { return _status; }

    /// Longest piece of a client's input that a message quotes (a number, a path, a target).
    static constexpr std::size_t maxQuotedInputBytes = 80;
    /// Longest message an error answer carries.
    static constexpr std::size_t maxMessageBytes = 1024;

    /// `text` itself when it has at most `maxBytes` bytes, else its beginning (cut between UTF-8
    /// sequences) followed by "... (N bytes)": a refusal never sends a client's input back whole.
    /// Control characters (a NUL, a line break) are written as "\u00XX": a message never carries
    /// them from a client's input into an answer or a log line.
    static std::string excerpt(std::string_view text, std::size_t maxBytes = maxQuotedInputBytes) {
      if(text.size() <= maxBytes) return escapeControls(text);
      std::size_t cut = maxBytes;
      while(cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return escapeControls(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    /// Whether `text` holds a control character (below 0x20, or 0x7F).
    static bool hasControl(std::string_view text) {
      for(char c : text)
        if(isControl(c)) return true;
      return false;
    }

   private:
    static bool isControl(char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7F;
    }

    static std::string escaped(char c) {
      static constexpr char hex[] = "0123456789ABCDEF";
      auto byte = static_cast<unsigned char>(c);
      return std::string("\\u00") + hex[byte >> 4] + hex[byte & 0xF];
    }

    static std::string escapeControls(std::string_view text) {
      std::string out;
      out.reserve(text.size());
      for(char c : text) out += isControl(c) ? escaped(c) : std::string(1, c);
      return out;
    }

    static std::string withoutNul(const std::string& message) {
      if(message.find('\0') == std::string::npos) return message;
      std::string out;
      for(char c : message) out += c == '\0' ? escaped(c) : std::string(1, c);
      return out;
    }

    int _status;
  };

} // namespace Corvane::Cs
