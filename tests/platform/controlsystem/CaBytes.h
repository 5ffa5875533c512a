// Bytes written out by hand for the Channel Access tests: each int is one byte.
#pragma once

#include <initializer_list>
#include <string>

namespace CsTest {

  inline std::string caBytes(std::initializer_list<int> values) {
    std::string out;
    for(int v : values) out += static_cast<char>(v);
    return out;
  }

} // namespace CsTest
