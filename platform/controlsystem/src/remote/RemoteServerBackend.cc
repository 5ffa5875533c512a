/*
 * Presents the variables of a remote control-system server, reached over HTTP, as registers of a
 * device backend. createInstance builds the register map from a map file, or else from the
 * server's variable list, in which each numeric or Boolean element takes one 32-bit word at
 * consecutive addresses. read and write find the registers that an address range touches. They
 * fetch each whole variable in binary form and convert it to raw words, and write sends the cooked
 * values back as JSON. A mutex serialises open, close, read and write on the single HttpClient.
 */
#include "Corvane/Cs/remote/RemoteServerBackend.h"

#include "Corvane/Cs/Json.h"

#include <Corvane/BackendRegisterer.h>
#include <Corvane/DMapRelativePath.h>
#include <Corvane/Exception.h>
#include <Corvane/RegisterMapFile.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Corvane::Cs {

  namespace {
    constexpr const char* backendTypeName = "zorbel";
    const BackendRegisterer registerer(backendTypeName, &RemoteServerBackend::createInstance);

    /// The Authorization header of every request: with the token the remote server serves the backend
    /// also under a name of the network that it was not given (see OriginPolicy)
    std::string bearer(const std::string& token) { return token.empty() ? std::string() : "Bearer " + token; }

    // The last colon splits host from port: "host:8080" gives {"host", 8080}; "host", ":8080",
    // "host:0" and "host:70000" are refused.
    std::pair<std::string, std::uint16_t> splitAddress(const std::string& address) {
      auto colon = address.rfind(':');
      unsigned port = 0;
      if(colon != std::string::npos) {
        auto text = std::string_view(address).substr(colon + 1);
        auto result = std::from_chars(text.data(), text.data() + text.size(), port);
        // A bad port makes the address count as having no port, so one message covers both cases.
        if(result.ec != std::errc{} || result.ptr != text.data() + text.size() || port == 0 || port > 65535)
          colon = std::string::npos;
      }
      if(colon == std::string::npos || colon == 0) {
        throw logic_error("zorbel device: the address must be HOST:PORT, got \"" + address + "\"");
      }
      return {address.substr(0, colon), static_cast<std::uint16_t>(port)};
    }

    // The "error" field of a JSON body is preferred; a body that does not parse, or has no such
    // field, falls back to the status number.
    std::string errorOf(const HttpClient::Response& response) {
      try {
        auto document = Json::parse(response.body);
        if(auto* error = document.find("error")) return error->text();
      }
      catch(std::exception&) {
      }
      return "HTTP status " + std::to_string(response.status);
    }

    /// Calls f with a default-constructed element of a remote type name.
    template<class F>
    void forRemoteType(const std::string& type, F&& f) {
      // The type chosen here fixes the element size used for the body-size check and the element
      // type of the raw conversion.
      if(type == "int8") f(std::int8_t{});
      else if(type == "uint8") f(std::uint8_t{});
      else if(type == "int16") f(std::int16_t{});
      else if(type == "uint16") f(std::uint16_t{});
      else if(type == "int32") f(std::int32_t{});
      else if(type == "uint32") f(std::uint32_t{});
      else if(type == "int64") f(std::int64_t{});
      else if(type == "uint64") f(std::uint64_t{});
      else if(type == "float") f(float{});
      else if(type == "double") f(double{});
      else if(type == "boolean") f(Boolean{});
      else throw logic_error("remote variable type \"" + type + "\" cannot be a register");
    }
  } // namespace

  RemoteServerBackend::RemoteServerBackend(std::shared_ptr<const RegisterMap> registerMap, std::string host,
      std::uint16_t port, std::string token, std::chrono::milliseconds timeout)
  : DeviceBackend(std::move(registerMap)), _client(std::move(host), port, timeout), _token(std::move(token)) {}

  // Each variable gets one register line of name, element count, address, byte count, a 0, its
  // format and its access. For example "/a" as int16 with 3 elements and then "/b" as double with
  // 2 give "a 3 0 12 0 16 0 1 …" and "b 2 12 8 0 32 IEEE754 1 …".
  std::string RemoteServerBackend::registerMapFor(const std::string& variableList) {
    std::ostringstream map;
    std::uint64_t address = 0;
    auto document = Json::parse(variableList);
    auto* variables = document.find("variables");
    if(!variables || !variables->isArray()) throw logic_error("the server's variable list has no \"variables\"");
    for(auto& variable : variables->items()) {
      auto type = variable.find("type")->text();
      auto path = variable.find("path")->text();
      auto n = variable.find("nElements")->asUint64().value_or(0);
      // Strings, void and empty variables get no register and leave the running address where it
      // is.
      if(type == "string" || type == "void" || n == 0) continue;
      std::string format;
      // Every element takes one 32-bit word, so double and the 64-bit integers also get a 32-bit
      // format.
      if(type == "float" || type == "double") format = "32 IEEE754 1";
      else if(type == "boolean") format = "1 0 0";
      else if(type == "int8") format = "8 0 1";
      else if(type == "uint8") format = "8 0 0";
      else if(type == "int16") format = "16 0 1";
      else if(type == "uint16") format = "16 0 0";
      else if(type == "uint32" || type == "uint64") format = "32 0 0";
      else format = "32 0 1";
      auto access = variable.find("writable")->asBoolean() ? "RW" : "RO";
      map << path.substr(1) << ' ' << n << ' ' << address << ' ' << 4 * n << " 0 " << format << ' ' << access << '\n';
      address += 4 * n;
    }
    return map.str();
  }

  std::shared_ptr<DeviceBackend> RemoteServerBackend::createInstance(
      const std::string& address, const std::map<std::string, std::string>& parameters) {
    auto [host, port] = splitAddress(address);
    // One second unless a "timeout" parameter gives a positive number of milliseconds.
    std::chrono::milliseconds timeout{1000};
    if(auto it = parameters.find("timeout"); it != parameters.end()) {
      unsigned ms = 0;
      auto result = std::from_chars(it->second.data(), it->second.data() + it->second.size(), ms);
      if(result.ec != std::errc{} || ms == 0)
        throw logic_error("zorbel device " + address + ": bad timeout " + it->second);
      timeout = std::chrono::milliseconds(ms);
    }
    std::string token;
    if(auto it = parameters.find("tokenFile"); it != parameters.end()) {
      std::ifstream in(convertPathRelativeToDmapToAbs(it->second));
      if(!in) throw logic_error("zorbel device " + address + ": cannot read the token file " + it->second);
      in >> token;
    }
    std::shared_ptr<const RegisterMap> map;
    // With a map file the backend is created without contacting the server.
    if(parameters.contains("map")) {
      map = std::make_shared<RegisterMap>(RegisterMap::load(registerMapFile({backendTypeName, address, parameters})));
    }
    else {
      // A separate client is used only for the list; the backend gets its own one with the same
      // host, port and timeout.
      HttpClient client(host, port, timeout);
      HttpClient::Response response;
      try {
        response = client.request("GET", "/api/variables", {}, {}, bearer(token));
      }
      catch(runtime_error& e) {
        throw logic_error("zorbel device " + address +
            ": cannot fetch the variable list (give map=FILE to start without "
            "the server): " +
            e.what());
      }
      if(response.status != 200)
        throw logic_error("zorbel device " + address + ": variable list: " + errorOf(response));
      std::istringstream text(registerMapFor(response.body));
      map = std::make_shared<RegisterMap>(RegisterMap::parse(text, "variables of " + address));
    }
    return std::make_shared<RemoteServerBackend>(std::move(map), host, port, std::move(token), timeout);
  }

  void RemoteServerBackend::open() {
    std::lock_guard lock(_mutex);
    // Opening checks that the server answers /api/info with this token; on any other status the
    // backend stays closed.
    auto response = _client.request("GET", "/api/info", {}, {}, bearer(_token));
    if(response.status != 200) throw runtime_error("zorbel device " + _client.where() + ": " + errorOf(response));
    _open = true;
  }

  void RemoteServerBackend::close() {
    std::lock_guard lock(_mutex);
    // Drops the kept-alive connection, so a later open connects anew.
    _client.disconnect();
    _open = false;
  }

  bool RemoteServerBackend::isOpen() const {
    std::lock_guard lock(_mutex);
    return _open;
  }

  std::string RemoteServerBackend::readDeviceInfo() {
    return "control-system server at " + _client.where() + " (" + std::to_string(getRegisterMap().registers().size()) +
        " variables as registers)";
  }

  std::vector<const RegisterInfo*> RemoteServerBackend::touched(
      std::uint8_t bar, std::uint64_t address, std::size_t nBytes) const {
    std::vector<const RegisterInfo*> result;
    for(auto& info : getRegisterMap().registers()) {
      if(info.bar != bar || !info.hasData()) continue;
      // Half-open ranges overlap. A register at 12 with 8 bytes and a request at 16 for 8 bytes
      // overlap because 12 < 24 and 16 < 20.
      if(info.address < address + nBytes && address < info.address + info.nBytes) result.push_back(&info);
    }
    // Only a range that touches no register at all is refused; gaps between registers inside a
    // range are not.
    if(result.empty()) {
      throw logic_error("zorbel device " + _client.where() + ": no register at bar " + std::to_string(bar) +
          ", address " + std::to_string(address));
    }
    return result;
  }

  std::vector<std::int32_t> RemoteServerBackend::fetch(const RegisterInfo& info) {
    auto response = _client.request("GET", "/api/variables" + info.path + "?format=binary", {}, {}, bearer(_token));
    // Server-side failures (5xx) become runtime_error; any other status besides 200 becomes
    // logic_error.
    if(response.status >= 500) throw runtime_error("zorbel device " + _client.where() + ": " + errorOf(response));
    if(response.status != 200)
      throw logic_error("zorbel device " + _client.where() + ": " + info.path + ": " + errorOf(response));
    std::vector<std::int32_t> words(info.nElements);
    forRemoteType(response.header("X-Corvane-Type"), [&](auto sample) {
      using T = decltype(sample);
      // The body must hold exactly the register's element count of the type the server named in
      // X-Corvane-Type.
      if(response.body.size() != info.nElements * sizeof(T)) {
        throw logic_error("zorbel device " + _client.where() + ": " + info.path + " has " +
            std::to_string(response.body.size() / sizeof(T)) + " elements, the register map says " +
            std::to_string(info.nElements));
      }
      std::vector<T> values(info.nElements);
      // Copied into typed storage because the body's bytes need not be aligned for T.
      std::memcpy(values.data(), response.body.data(), response.body.size());
      info.converter().toRaw<T>(std::span<const T>(values), std::span<std::int32_t>(words));
    });
    return words;
  }

  void RemoteServerBackend::store(const RegisterInfo& info, const std::vector<std::int32_t>& words) {
    std::vector<double> values(words.size());
    // Whatever the remote type, the raw words are cooked to doubles and sent as JSON numbers.
    info.converter().toCooked<double>(std::span<const std::int32_t>(words), std::span<double>(values));
    Json array = Json::array();
    for(double v : values) array.push(Json::number(v));
    auto body = "{\"value\":" + array.dump() + "}";
    auto response = _client.request("PUT", "/api/variables" + info.path, body, "application/json", bearer(_token));
    if(response.status >= 500) throw runtime_error("zorbel device " + _client.where() + ": " + errorOf(response));
    // 202: taken, the remote module that decides about the value has not answered yet
    if(response.status != 200 && response.status != 202) {
      throw logic_error(
          "zorbel device " + _client.where() + ": writing " + info.path + " refused: " + errorOf(response));
    }
  }

  void RemoteServerBackend::read(std::uint8_t bar, std::uint64_t address, std::int32_t* data, std::size_t nBytes) {
    std::lock_guard lock(_mutex);
    if(!_open) throw runtime_error("zorbel device " + _client.where() + " is not open");
    for(auto* info : touched(bar, address, nBytes)) {
      auto words = fetch(*info);
      // Clips the request to this register. For a register at 12..20 and a request at 16..24,
      // first is 16 and last is 20, so 4 bytes go from word offset 4 to data offset 0.
      auto first = std::max(address, info->address);
      auto last = std::min(address + nBytes, info->address + info->nBytes);
      std::memcpy(reinterpret_cast<char*>(data) + (first - address),
          reinterpret_cast<const char*>(words.data()) + (first - info->address), last - first);
    }
  }

  void RemoteServerBackend::write(
      std::uint8_t bar, std::uint64_t address, const std::int32_t* data, std::size_t nBytes) {
    std::lock_guard lock(_mutex);
    if(!_open) throw runtime_error("zorbel device " + _client.where() + " is not open");
    for(auto* info : touched(bar, address, nBytes)) {
      auto first = std::max(address, info->address);
      auto last = std::min(address + nBytes, info->address + info->nBytes);
      std::vector<std::int32_t> words(info->nElements);
      // A write that covers the whole register needs no fetch. A partial one fetches the current
      // value first, so that the bytes it does not cover are sent back unchanged.
      if(first != info->address || last != info->address + info->nBytes) words = fetch(*info);
      std::memcpy(reinterpret_cast<char*>(words.data()) + (first - info->address),
          reinterpret_cast<const char*>(data) + (first - address), last - first);
      store(*info, words);
    }
  }

} // namespace Corvane::Cs
