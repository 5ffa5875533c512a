/*
 * Times a Channel Access server from the client side over one loopback circuit. Each test builds a
 * whole batch of requests in one string. `exchange` then sends that batch and reads answers on the
 * same poll loop, counting the answers of one command, and returns the elapsed seconds. `connect`
 * fills `_sids`, the server ids indexed by cid; get, put and clear use them, and clear empties
 * them, so connect must come first.
 */
#include "RateClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace carates {

  using P = Corvane::Cs::CaProtocol;

  namespace {
    std::runtime_error systemError(const std::string& what) {
      return std::runtime_error(what + ": " + std::strerror(errno));
    }

    // The header carries the padded payload size, and NUL bytes fill the gap up to it.
    void appendMessage(std::string& out, std::uint16_t command, std::uint16_t type, std::uint32_t count,
        std::uint32_t p1, std::uint32_t p2, std::string_view payload = {}) {
      P::appendHeader(out, P::Header{command, std::uint32_t(P::padded(payload.size())), type, count, p1, p2});
      out.append(payload);
      out.append(P::padded(payload.size()) - payload.size(), '\0');
    }

    // Appends the terminating NUL so that the name goes out with it.
    std::string text(const std::string& s) { return s + '\0'; }
  } // namespace

  // Encodes one value as its DBR type expects. Integer types are rounded first, so 2.5 becomes 3.
  // STRING sends the full maxStringSize buffer of "%g" text. Any other type throws.
  std::string plainValue(std::uint16_t type, double value) {
    std::string out;
    switch(type) {
    case P::dbrString: {
      char text[P::maxStringSize] = {};
      std::snprintf(text, sizeof(text), "%g", value);
      out.assign(text, sizeof(text));
      break;
    }
    case P::dbrShort:
      P::put16(out, std::uint16_t(std::int16_t(std::lround(value))));
      break;
    case P::dbrFloat:
      P::putFloat(out, float(value));
      break;
    case P::dbrLong:
      P::put32(out, std::uint32_t(std::int32_t(std::lround(value))));
      break;
    case P::dbrDouble:
      P::putDouble(out, value);
      break;
    default:
      throw std::invalid_argument("no plain value of DBR type " + std::to_string(type));
    }
    out.resize(P::padded(out.size()), '\0');
    return out;
  }

  RateClient::RateClient(std::uint16_t port) : _buffer(1 << 20) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(_fd < 0) throw systemError("socket");
    int one = 1;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(_fd);
      throw systemError("connect to 127.0.0.1:" + std::to_string(port));
    }
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    std::string hello;
    appendMessage(hello, P::version, 0, P::minorVersion, 0, 0);
    appendMessage(hello, P::clientName, 0, 0, 0, 0, text("carates"));
    appendMessage(hello, P::hostName, 0, 0, 0, 0, text("localhost"));
    // Only the server's VERSION answer is waited for; the name messages get none.
    exchange(hello, P::version, 1);
  }

  RateClient::~RateClient() {
    if(_fd >= 0) ::close(_fd);
  }

  double RateClient::connect(const std::string& name, std::size_t channels) {
    std::string requests;
    for(std::size_t cid = 0; cid < channels; ++cid) {
      appendMessage(requests, P::createChannel, 0, 0, std::uint32_t(cid), P::minorVersion, text(name));
    }
    // Reset to zeros, so that each CREATE_CHAN answer writes the sid at its cid's index.
    _sids.assign(channels, 0);
    return exchange(requests, P::createChannel, channels);
  }

  double RateClient::get(std::uint16_t type) {
    std::string requests;
    for(std::size_t k = 0; k < _sids.size(); ++k)
      appendMessage(requests, P::readNotify, type, 1, _sids[k], std::uint32_t(k));
    return exchange(requests, P::readNotify, _sids.size());
  }

  double RateClient::put(std::uint16_t type, double value, bool notify) {
    const auto payload = plainValue(type, value);
    std::string requests;
    for(std::size_t k = 0; k < _sids.size(); ++k) {
      appendMessage(requests, notify ? P::writeNotify : P::write, type, 1, _sids[k], std::uint32_t(k), payload);
    }
    // WRITE has no answer. One ECHO after the batch gives a single answer to wait for, whose
    // arrival ends the timing.
    if(notify) return exchange(requests, P::writeNotify, _sids.size());
    appendMessage(requests, P::echo, 0, 0, 0, 0);
    return exchange(requests, P::echo, 1);
  }

  double RateClient::clear() {
    std::string requests;
    for(std::size_t k = 0; k < _sids.size(); ++k)
      appendMessage(requests, P::clearChannel, 0, 0, _sids[k], std::uint32_t(k));
    auto seconds = exchange(requests, P::clearChannel, _sids.size());
    // After this, get, put and clear send no channel requests. With zero answers expected, their
    // exchange returns at once.
    _sids.clear();
    return seconds;
  }

  double RateClient::exchange(const std::string& requests, std::uint16_t command, std::size_t expected) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0, answered = 0;
    while(answered < expected) {
      // POLLOUT is asked for only while bytes of the batch remain unsent.
      pollfd p{_fd, short(POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0};
      if(::poll(&p, 1, 10000) <= 0) throw std::runtime_error("no answer from the server within 10 s");
      if(sent < requests.size() && (p.revents & POLLOUT)) {
        ssize_t n = ::send(_fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
        if(n < 0 && errno != EAGAIN && errno != EINTR) throw systemError("send");
        if(n > 0) sent += std::size_t(n);
      }
      // On hangup or error, recv runs anyway and reports it as zero bytes or a failure.
      if(!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(_fd, _buffer.data(), _buffer.size(), 0);
      if(n == 0) throw std::runtime_error("the server closed the circuit");
      if(n < 0) {
        if(errno == EAGAIN || errno == EINTR) continue;
        throw systemError("recv");
      }
      _reader.append(std::string_view(_buffer.data(), std::size_t(n)));
      while(_reader.next() == Corvane::Cs::CaMessageReader::Result::message) {
        const auto& h = _reader.header();
        if(h.command == P::error) {
          auto payload = _reader.payload();
          throw std::runtime_error("server error " + std::to_string(h.parameter2) + ": " +
              (payload.size() > 16 ? std::string(payload.substr(16).data()) : std::string()));
        }
        if(h.command == P::createChannelFailed) throw std::runtime_error("the server refused a channel");
        // Answers of other commands are skipped, such as the ACCESS_RIGHTS that comes before each
        // CREATE_CHAN answer.
        if(h.command != command) continue;
        ++answered;
        if(command == P::createChannel) {
          // parameter1 carries the cid sent by connect, and parameter2 the server's sid for it.
          if(h.parameter1 < _sids.size()) _sids[h.parameter1] = h.parameter2;
        } else if(command == P::readNotify || command == P::writeNotify) {
          if(h.parameter1 != P::normal)
            throw std::runtime_error("an answer with status " + std::to_string(h.parameter1));
          // Keeps the payload of the batch's last read answer.
          if(command == P::readNotify && answered == expected) _lastValue.assign(_reader.payload());
        }
      }
    }
    // The time covers sending as well as receiving, from the first poll to the last expected
    // answer.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

} // namespace carates
