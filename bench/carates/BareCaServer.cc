/*
 * Serves Channel Access requests on a loopback listener with one background thread. The thread
 * accepts one client at a time and serves it until it closes. Each read's bytes go into a message
 * reader, and every complete message is answered into a single output string, which is then sent
 * whole. `_value` is the one value behind every channel, and it lasts across circuits. The
 * destructor shuts the listener down, which ends the accept loop, so the thread can be joined
 * before the socket is closed.
 */
#include "BareCaServer.h"

#include <Corvane/Cs/ca/CaMessageReader.h>
#include <Corvane/Cs/ca/CaProtocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace carates {

  using P = Corvane::Cs::CaProtocol;

  // The port field stays zero, so the kernel picks the port, and getsockname reads it back into
  // `_port`. The thread starts only once the listener is ready.
  BareCaServer::BareCaServer() {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if(_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 4) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("bare server: ") + std::strerror(errno));
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { serve(); });
  }

  // Shutdown makes the pending accept4 fail, so serve returns. The listener is closed only after
  // the join, so the thread never uses a closed descriptor.
  BareCaServer::~BareCaServer() {
    // wakes the accept
    ::shutdown(_listener, SHUT_RDWR);
    _thread.join();
    ::close(_listener);
  }

  void BareCaServer::serve() {
    for(;;) {
      int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if(fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      // While this circuit is served, further clients wait in the listen backlog of 4.
      serveCircuit(fd);
      ::close(fd);
    }
  }

  void BareCaServer::serveCircuit(int fd) {
    Corvane::Cs::CaMessageReader reader(1 << 20);
    std::vector<char> input(64 * 1024);
    std::string output;
    std::uint32_t nextSid = 1;
    // Appends a header, grows the output by the payload size and returns where the payload starts,
    // for the caller to fill. The pointer is only good until the next call, because the resize may
    // move the buffer.
    auto answer = [&](std::uint16_t command, std::uint16_t type, std::uint32_t count, std::uint32_t p1,
                      std::uint32_t p2, std::size_t payloadBytes) -> char* {
      P::appendHeader(output, P::Header{command, std::uint32_t(payloadBytes), type, count, p1, p2});
      output.resize(output.size() + payloadBytes);
      return output.data() + output.size() - payloadBytes;
    };
    for(;;) {
      ssize_t n = ::read(fd, input.data(), input.size());
      if(n <= 0) return;
      reader.append(std::string_view(input.data(), std::size_t(n)));
      // Only the answers to messages completed by this read are sent, all together in the loop
      // below.
      output.clear();
      while(reader.next() == Corvane::Cs::CaMessageReader::Result::message) {
        const auto& h = reader.header();
        const auto* payload = reinterpret_cast<const unsigned char*>(reader.payload().data());
        switch(h.command) {
        case P::version:
          answer(P::version, 0, P::minorVersion, 0, 0, 0);
          break;
        case P::createChannel:
          // ACCESS_RIGHTS goes ahead of the CREATE_CHAN answer. Both echo the client's cid, and
          // the sids count up from 1 within each circuit.
          answer(P::accessRights, 0, 0, h.parameter1, P::mayRead | P::mayWrite, 0);
          answer(P::createChannel, P::dbrDouble, 1, h.parameter1, nextSid++, 0);
          break;
        case P::readNotify: {
          std::string value;
          switch(h.dataType) {
          case P::dbrString: {
            // The whole zero-filled buffer of maxStringSize bytes is sent, not just the formatted
            // text.
            char text[P::maxStringSize] = {};
            std::snprintf(text, sizeof(text), "%.6g", _value);
            value.assign(text, sizeof(text));
            break;
          }
          case P::dbrShort:
            P::put16(value, std::uint16_t(std::int16_t(_value)));
            break;
          case P::dbrFloat:
            P::putFloat(value, float(_value));
            break;
          case P::dbrLong:
            P::put32(value, std::uint32_t(std::int32_t(_value)));
            break;
          default:
            P::putDouble(value, _value);
          }
          // The status goes in parameter1, and parameter2 echoes the request's ioid. The padding
          // past the value stays zero from the resize.
          auto* at = answer(P::readNotify, h.dataType, 1, P::normal, h.parameter2, P::padded(value.size()));
          std::memcpy(at, value.data(), value.size());
          break;
        }
        case P::write:
        case P::writeNotify:
          switch(h.dataType) {
          case P::dbrString:
            _value = std::strtod(reinterpret_cast<const char*>(payload), nullptr);
            break;
          case P::dbrShort:
            _value = std::int16_t(P::get16(payload));
            break;
          case P::dbrFloat:
            _value = P::getFloat(payload);
            break;
          case P::dbrLong:
            _value = std::int32_t(P::get32(payload));
            break;
          default:
            _value = P::getDouble(payload);
          }
          // A plain WRITE gets no answer.
          if(h.command == P::writeNotify) answer(P::writeNotify, h.dataType, h.count, P::normal, h.parameter2, 0);
          break;
        case P::echo:
          answer(P::echo, 0, 0, 0, 0, 0);
          break;
        case P::clearChannel:
          answer(P::clearChannel, 0, 0, h.parameter1, h.parameter2, 0);
          break;
        // Other commands, such as the client and host names, are read and dropped without an
        // answer.
        default:
          break;
        }
      }
      // Retries on EINTR. Any other failure, or a zero-byte send, ends the circuit.
      for(std::size_t sent = 0; sent < output.size();) {
        ssize_t m = ::send(fd, output.data() + sent, output.size() - sent, MSG_NOSIGNAL);
        if(m < 0 && errno == EINTR) continue;
        if(m <= 0) return;
        sent += std::size_t(m);
      }
    }
  }

} // namespace carates
