/*
 * Runs one monitor client process. It pins itself to the given processors, opens its board, reads
 * the channel list, then speaks the protocol over one loopback circuit until the server closes it
 * or a failure stops it. Client builds and decodes messages with the big-endian helpers: connect()
 * sends the greeting and one channel creation per name, each creation reply triggers a
 * subscription, and serve() feeds received bytes to parse(), which hands whole messages to
 * handle(). Each array update appends a record to the board, and each failure writes its text to
 * the board before release order publishes the flag.
 */
#include "CaMonitorClient.h"

#include "CaClientBoard.h"
#include "OptionList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace stationbench {

  namespace {

    // commands and constants of the protocol (version 4.13) that the client uses
    constexpr std::uint16_t cmdVersion = 0, cmdEventAdd = 1, cmdError = 11, cmdCreateChannel = 18, cmdClientName = 20,
                            cmdHostName = 21, cmdAccessRights = 22, cmdEcho = 23, cmdCreateChannelFailed = 26,
                            cmdServerDisconnect = 27;
    constexpr std::uint16_t minorVersion = 13;
    constexpr std::uint16_t timeFamily = 14; ///< DBR_TIME_<base> = 14 + base
    constexpr std::uint16_t valueAndAlarm = 1 | 4;
    constexpr std::int64_t epicsEpochSeconds = 631152000; ///< 1990-01-01 after 1970-01-01

    // A decoded header: 16-bit command, size, type and count, plus two 32-bit parameters. parse()
    // replaces size and count with 32-bit values when an extended header follows.
    struct Header {
      std::uint16_t command{0};
      std::uint32_t payloadSize{0};
      std::uint16_t dataType{0};
      std::uint32_t count{0};
      std::uint32_t p1{0}, p2{0};
    };

    // Fields travel most significant byte first, so the bytes 0x01 0x02 read as 258.
    std::uint16_t get16(const char* p) { return std::uint16_t((std::uint8_t(p[0]) << 8) | std::uint8_t(p[1])); }
    std::uint32_t get32(const char* p) { return (std::uint32_t(get16(p)) << 16) | get16(p + 2); }
    void put16(std::string& out, std::uint16_t v) {
      out += char(v >> 8);
      out += char(v & 0xFF);
    }
    void put32(std::string& out, std::uint32_t v) {
      put16(out, std::uint16_t(v >> 16));
      put16(out, std::uint16_t(v & 0xFFFF));
    }

    /// A message with a payload padded to 8 bytes (small messages only: 16-byte header).
    std::string message(std::uint16_t command, std::uint16_t type, std::uint16_t count, std::uint32_t p1,
        std::uint32_t p2, std::string payload = {}) {
      // Rounds the payload up to a multiple of 8: text("bench") is 6 bytes and becomes 8, and a
      // 16-byte subscription request stays 16.
      payload.resize((payload.size() + 7) / 8 * 8, '\0');
      std::string out;
      put16(out, command);
      put16(out, std::uint16_t(payload.size()));
      put16(out, type);
      put16(out, count);
      put32(out, p1);
      put32(out, p2);
      return out + payload;
    }
    // Names go out NUL-terminated, and message() pads them with further zeros.
    std::string text(const std::string& s) { return s + '\0'; }

    // Nanoseconds since the Unix epoch, the scale onUpdate converts update stamps to.
    std::int64_t systemNowNs() {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    }

    // One channel per line of the names file. Its index is both the cid of the creation request
    // and the subscription id of EVENT_ADD, so replies and updates are looked up by position.
    // arrayIndex numbers array channels only, from 0.
    struct Channel {
      std::string name;
      bool isArray{false};
      std::uint32_t arrayIndex{0};
      std::uint32_t sid{0};
      std::uint16_t nativeType{0};
      bool created{false};
      bool firstUpdate{false};
    };

    class Client {
     public:
      Client(CaClientBoard& board, std::vector<Channel> channels) : _board(board), _channels(std::move(channels)) {}
      ~Client() {
        if(_fd >= 0) ::close(_fd);
      }

      // Sends the greeting in one write: the version with the minor version in the count field,
      // the client and host names, then one creation request per channel with its index as cid.
      // Subscriptions follow only when the creation replies arrive during serve().
      void connect(std::uint16_t port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if(_fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        // Small requests go out at once instead of waiting to be coalesced.
        int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if(::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
          throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
        }
        std::string hello = message(cmdVersion, 0, minorVersion, 0, 0) +
            message(cmdClientName, 0, 0, 0, 0, text("bench")) + message(cmdHostName, 0, 0, 0, 0, text("localhost"));
        for(std::uint32_t cid = 0; cid < _channels.size(); ++cid) {
          hello += message(cmdCreateChannel, 0, 0, cid, minorVersion, text(_channels[cid].name));
        }
        sendAll(hello);
      }

      /// Reads until the server closes the circuit.
      void serve() {
        auto lastSent = std::chrono::steady_clock::now();
        for(;;) {
          pollfd p{_fd, POLLIN, 0};
          // The one-second timeout lets the echo check below run even when nothing arrives.
          int ready = ::poll(&p, 1, 1000);
          if(ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
          // an idle client says it is alive, as clients do
          if(std::chrono::steady_clock::now() - lastSent > std::chrono::seconds(15)) {
            sendAll(message(cmdEcho, 0, 0, 0, 0));
            lastSent = std::chrono::steady_clock::now();
          }
          // A timeout or EINTR leaves nothing to read.
          if(ready <= 0) continue;
          const std::size_t used = _buffer.size();
          // Reads straight into the buffer's tail, after any partial message the last parse()
          // left, and then trims the buffer to what arrived.
          _buffer.resize(used + readChunk);
          ssize_t got = ::read(_fd, _buffer.data() + used, readChunk);
          // Zero means the server closed the circuit. A read error also ends serve(), and no
          // failure is recorded for it.
          if(got <= 0) {
            _buffer.resize(used);
            if(got < 0 && errno == EINTR) continue;
            return;
          }
          _buffer.resize(used + std::size_t(got));
          _board.bytes.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
          // Every message parsed from this read gets the time the read returned.
          if(!parse(systemNowNs())) return;
        }
      }

     private:
      static constexpr std::size_t readChunk = 256 * 1024;

      void sendAll(const std::string& bytes) {
        for(std::size_t sent = 0; sent < bytes.size();) {
          ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if(n < 0 && errno == EINTR) continue;
          if(n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
          sent += std::size_t(n);
        }
      }

      /// Handles every whole message in the buffer; false when the server ends the circuit.
      bool parse(std::int64_t receivedNs) {
        std::size_t at = 0;
        bool goOn = true;
        // Each pass needs a whole 16-byte header. A message with payloadSize 40 is handled only
        // once 56 bytes are buffered; until then the loop stops and the bytes wait for the next
        // read.
        while(goOn && _buffer.size() - at >= 16) {
          const char* p = _buffer.data() + at;
          Header h{get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get32(p + 8), get32(p + 12)};
          std::size_t headerSize = 16;
          // A size of 0xFFFF with count 0 marks an extended header: a 32-bit size and count follow
          // in 8 more bytes, making the header 24 bytes.
          if(h.payloadSize == 0xFFFF && h.count == 0) {
            if(_buffer.size() - at < 24) break;
            h.payloadSize = get32(p + 16);
            h.count = get32(p + 20);
            headerSize = 24;
          }
          if(_buffer.size() - at < headerSize + h.payloadSize) break;
          goOn = handle(h, p + headerSize, receivedNs);
          at += headerSize + h.payloadSize;
        }
        // Drops only what was handled; the rest begins the next parse().
        _buffer.erase(_buffer.begin(), _buffer.begin() + std::ptrdiff_t(at));
        return goOn;
      }

      bool handle(const Header& h, const char* payload, std::int64_t receivedNs) {
        switch(h.command) {
        // The reply carries the cid in p1, the server's sid in p2 and the native type. The
        // subscription asks for the time-stamped form of that type with count 0 and uses the cid
        // as its subscription id.
        case cmdCreateChannel: {
          if(h.p1 >= _channels.size()) return fail("CREATE_CHAN reply for an unknown cid");
          auto& channel = _channels[h.p1];
          channel.sid = h.p2;
          channel.nativeType = h.dataType;
          channel.created = true;
          std::string request;
          // Three zero 32-bit fields, then the mask and 16 bits of padding, make a 16-byte
          // request.
          put32(request, 0);
          put32(request, 0);
          put32(request, 0);
          put16(request, valueAndAlarm);
          put16(request, 0);
          sendAll(message(cmdEventAdd, std::uint16_t(timeFamily + channel.nativeType), 0, channel.sid, h.p1, request));
          return true;
        }
        case cmdCreateChannelFailed:
          return fail("no channel " + (h.p1 < _channels.size() ? _channels[h.p1].name : std::to_string(h.p1)));
        case cmdEventAdd:
          return onUpdate(h, payload, receivedNs);
        case cmdError: {
          // the request that failed follows as a header, then the server's text
          std::string why = h.payloadSize > 16 ? std::string(payload + 16, strnlen(payload + 16, h.payloadSize - 16))
                                               : std::string("(no text)");
          std::fprintf(stderr, "ca-client: server error %u: %s\n", h.p2, why.c_str());
          return true;
        }
        case cmdServerDisconnect:
          return false;
        case cmdVersion:
        case cmdAccessRights:
        case cmdEcho:
        // Other replies, including commands this client does not know, are ignored.
        default:
          return true;
        }
      }

      bool onUpdate(const Header& h, const char* payload, std::int64_t receivedNs) {
        // p2 is the subscription id, which handle() made equal to the channel index.
        if(h.p2 >= _channels.size()) return fail("update of an unknown subscription");
        if(h.payloadSize == 0) return true; // the answer to a cancel
        // Any status other than 1 stops the client as a failure.
        if(h.p1 != 1) return fail("update of " + _channels[h.p2].name + " with status " + std::to_string(h.p1));
        auto& channel = _channels[h.p2];
        _board.updates.fetch_add(1, std::memory_order_relaxed);
        if(channel.isArray) {
          // Seconds sit at offset 4 and nanoseconds at offset 8 of the payload, moved to the Unix
          // epoch. Seconds 1 with nanoseconds 500 give (1 + 631152000) * 1e9 + 500.
          const std::int64_t stamp =
              (std::int64_t(get32(payload + 4)) + epicsEpochSeconds) * 1'000'000'000 + std::int64_t(get32(payload + 8));
          const auto n = _board.records.load(std::memory_order_relaxed);
          // The record is filled before the count is stored with release order, so a reader that
          // loads the count with acquire order sees every record below it. Once the board is full,
          // further updates are only counted as dropped.
          if(n < CaClientBoard::capacity) {
            _board.record[n] = CaUpdateRecord{channel.arrayIndex, h.count, stamp, receivedNs};
            _board.records.store(n + 1, std::memory_order_release);
          } else {
            _board.droppedRecords.fetch_add(1, std::memory_order_relaxed);
          }
        } else {
          _board.scalarUpdates.fetch_add(1, std::memory_order_relaxed);
        }
        // subscribed is set once every channel, array or scalar, has sent one update; later
        // updates of the same channel are not counted again.
        if(!channel.firstUpdate) {
          channel.firstUpdate = true;
          if(++_firstUpdates == _channels.size()) _board.subscribed.store(1, std::memory_order_release);
        }
        return true;
      }

      // Writes the text before setting failed with release order, so a reader that sees the flag
      // also sees the reason. The false it returns stops parse() and then serve().
      bool fail(const std::string& why) {
        std::snprintf(_board.failure, sizeof(_board.failure), "%s", why.c_str());
        _board.failed.store(1, std::memory_order_release);
        std::fprintf(stderr, "ca-client: %s\n", why.c_str());
        return false;
      }

      CaClientBoard& _board;
      std::vector<Channel> _channels;
      std::size_t _firstUpdates{0};
      std::vector<char> _buffer;
      int _fd{-1};
    };

    // Lines that do not start with "A " or "S " plus at least one more character are skipped.
    // Arrays are numbered in file order, so the first "A" line gets arrayIndex 0. A file with no
    // valid line throws.
    std::vector<Channel> readNames(const std::string& file) {
      std::ifstream in(file);
      if(!in) throw std::runtime_error("cannot read the names in " + file);
      std::vector<Channel> channels;
      std::uint32_t arrays = 0;
      for(std::string line; std::getline(in, line);) {
        if(line.size() < 3 || (line[0] != 'A' && line[0] != 'S') || line[1] != ' ') continue;
        Channel channel;
        channel.name = line.substr(2);
        channel.isArray = line[0] == 'A';
        if(channel.isArray) channel.arrayIndex = arrays++;
        channels.push_back(std::move(channel));
      }
      if(channels.empty()) throw std::runtime_error("no names in " + file);
      return channels;
    }

  } // namespace

  /// Runs on the processors of a list "2,3,5" (none given or none valid: where it was started).
  void runOn(const std::string& list) {
    // Items are split on commas and empty ones skipped, so "," sets nothing and leaves the
    // affinity as it was. Numbers outside 0 to CPU_SETSIZE are ignored, while an item that is not
    // a number makes std::stoi throw.
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(list);
    bool any = false;
    for(std::string item; std::getline(in, item, ',');) {
      if(item.empty()) continue;
      int cpu = std::stoi(item);
      if(cpu >= 0 && cpu < CPU_SETSIZE) {
        CPU_SET(cpu, &set);
        any = true;
      }
    }
    // A failure to set the affinity is reported, and the process keeps running.
    if(any && sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("ca-client: sched_setaffinity");
  }

  int runCaMonitorClient(int argc, char** argv) {
    // the benchmark may end without a word: the client follows it
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int port = 0;
    std::string names, boardFile, cpus;
    try {
      OptionList()
          .add("--ca-client", port)
          .add("--names", names)
          .add("--board", boardFile)
          .add("--cpus", cpus)
          .parse(argc, argv);
      runOn(cpus);
      MappedClientBoard board(boardFile, false);
      // A failure after the board is open is written to the board and then rethrown to be printed
      // below.
      try {
        Client client(*board, readNames(names));
        client.connect(std::uint16_t(port));
        client.serve();
      }
      catch(std::exception& e) {
        std::snprintf(board->failure, sizeof(board->failure), "%s", e.what());
        board->failed.store(1, std::memory_order_release);
        throw;
      }
      // A normal end still returns 1 when a failure was recorded, because fail() ends serve() by
      // returning rather than throwing.
      return board->failed.load() ? 1 : 0;
    }
    catch(std::exception& e) {
      std::fprintf(stderr, "ca-client: %s\n", e.what());
      return 1;
    }
  }

} // namespace stationbench
