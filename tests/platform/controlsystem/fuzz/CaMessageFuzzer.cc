// Fuzzes the Channel Access message decoder: a fixed number of mutants (fixed seed) of sound client
// streams and search datagrams, fed in pieces of random size to the framing (CaMessageReader), each
// message then through what the server does with its bytes: the search answer (CaSearchResponder),
// the decoding of a written value (CaDbr::decodeWrite) and the encoding of the type and count it asks
// for (CaDbr::encode). Nothing may crash or throw but a refusal (RequestError), the framing may never
// hold more than its bound and one piece, and every answer must be well-formed (padded to 8, bounded).
//
//   ca_message_fuzzer [--mutants N] [--seed S]
#include "../TestApplication.h"

#include <Corvane/Cs/ca/CaDbr.h>
#include <Corvane/Cs/ca/CaMessageReader.h>
#include <Corvane/Cs/ca/CaSearchResponder.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Cs;

namespace {
  using P = CaProtocol;

  std::string message(std::uint16_t command, std::string payload, std::uint16_t type = 0, std::uint32_t count = 0,
      std::uint32_t p1 = 0, std::uint32_t p2 = 0) {
    return P::message(P::Header{command, 0, type, count, p1, p2}, payload);
  }

  std::string number(double value) {
    std::string out;
    P::putDouble(out, value);
    return out;
  }

  /// Sound streams a client sends: the seeds the mutants start from.
  std::vector<std::string> seeds() {
    std::string greeting = message(P::version, "", 0, 13) + message(P::clientName, std::string("me\0", 3)) +
        message(P::hostName, std::string("here\0", 5));
    std::string monitor(16, '\0');
    monitor[13] = 5;
    std::vector<std::string> streams = {
        greeting + message(P::createChannel, "st:S:gain", 0, 0, 1, 13) + message(P::readNotify, "", 20, 0, 1, 2),
        greeting + message(P::writeNotify, number(2.5), 6, 1, 1, 3) + message(P::eventAdd, monitor, 34, 0, 1, 4),
        message(P::write, std::string("hello\0", 6), 4, 6, 1, 1) + message(P::echo, ""),
        message(P::write, std::string("3.25\0", 5), 0, 1, 1, 1) + message(P::eventCancel, "", 6, 0, 1, 4),
        message(P::search, "st:S:gain", 5, 13, 9, 9) + message(P::clearChannel, "", 0, 0, 1, 1),
    };
    // an extended header
    std::string big(16 * 8, '\0');
    std::string extended;
    P::appendHeader(extended, P::Header{P::write, static_cast<std::uint32_t>(big.size()), 6, 70000, 1, 1});
    streams.push_back(extended + big);
    return streams;
  }

  std::string mutate(std::string input, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 8);
    for(int e = 0; e < edits; ++e) {
      const auto at = input.empty() ? 0 : random() % input.size();
      switch(random() % 7) {
      case 0: // flip a bit
        if(!input.empty()) input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
        break;
      case 1: // a random byte
        if(!input.empty()) input[at] = static_cast<char>(random());
        break;
      case 2: // an extreme 16- or 32-bit field
        if(input.size() >= at + 4) {
          const char fill = random() % 2 ? '\xFF' : '\0';
          for(std::size_t i = 0; i < 2 + 2 * (random() % 2); ++i) input[at + i] = fill;
        }
        break;
      case 3: // cut
        input.resize(at);
        break;
      case 4: // insert random bytes
        input.insert(at, std::string(random() % 24, static_cast<char>(random())));
        break;
      case 5: // repeat a piece
        if(!input.empty()) input.insert(at, input.substr(random() % input.size(), random() % 48));
        break;
      case 6: // erase a piece
        input.erase(at, random() % 16);
        break;
      }
    }
    return input;
  }

  int failures = 0;
  void check(bool ok, const std::string& what, std::size_t mutant) {
    if(ok) return;
    ++failures;
    std::cerr << "mutant " << mutant << ": " << what << "\n";
  }

  void decodeStream(const std::string& stream, const CaChannelMap& channels, std::mt19937& random, std::size_t mutant) {
    constexpr std::size_t bound = 4096;
    CaMessageReader reader(bound);
    std::size_t at = 0;
    while(at < stream.size()) {
      const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + random() % 200);
      reader.append(std::string_view(stream).substr(at, piece));
      at += piece;
      check(reader.buffered() <= bound + P::extendedHeaderSize + 200,
          "the framing holds too much: " + std::to_string(reader.buffered()), mutant);
      while(true) {
        auto result = reader.next();
        if(result != CaMessageReader::Result::message) break;
        const auto& header = reader.header();
        check(reader.payload().size() == header.payloadSize && header.payloadSize <= bound, "payload size", mutant);
        // what the server does with the message's fields and payload
        const auto& channel = channels.at(header.parameter1 % channels.size());
        if(CaDbr::isReadable(header.dataType) && header.count <= channel.nativeCount) {
          std::string out;
          auto count = CaDbr::encode(out, channel, channel.value(), header.dataType, header.count);
          check(out.size() % 8 == 0 && count <= std::max(channel.nativeCount, header.count), "encoding", mutant);
        }
        if(CaDbr::holds(header.dataType, header.count, reader.payload().size()) &&
            header.count <= channel.nativeCount) {
          try {
            CaDbr::decodeWrite(channel, header.dataType, header.count, reader.payload());
          }
          catch(RequestError&) {
            // a refusal is an answer
          }
        }
        auto name = P::text(reader.payload());
        check(!channels.find(name) || name.starts_with("st:"), "a channel found by a name not served", mutant);
      }
    }
  }
} // namespace

int main(int argc, char** argv) {
  std::size_t mutants = 20000;
  unsigned seed = 1;
  for(int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if(option == "--mutants")
      mutants = std::strtoul(argv[i + 1], nullptr, 10);
    else if(option == "--seed")
      seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else {
      std::cerr << "usage: " << argv[0] << " [--mutants N] [--seed S]\n";
      return 2;
    }
  }
  CsTest::App app;
  TestFacility test{app};
  test.runApplication();
  std::vector<ControlSystemVariable*> variables;
  for(auto& [path, variable] : app.getControlSystem().variables()) variables.push_back(variable.get());
  CaChannelMap channels(variables, "st:");

  std::mt19937 random(seed);
  const auto sound = seeds();
  for(std::size_t mutant = 0; mutant < mutants; ++mutant) {
    auto input = mutate(sound[mutant % sound.size()], random);
    try {
      decodeStream(input, channels, random, mutant);
      for(auto& answer : CaSearchResponder::answer(input, channels, 5064)) {
        check(answer.size() % 8 == 0 && answer.size() <= CaSearchResponder::maxDatagramBytes, "search answer", mutant);
      }
    }
    catch(std::exception& e) {
      check(false, std::string("threw: ") + e.what(), mutant);
    }
  }
  std::cout << mutants - std::min<std::size_t>(failures, mutants) << " passed, " << failures << " failed\n";
  return failures == 0 ? 0 : 1;
}
