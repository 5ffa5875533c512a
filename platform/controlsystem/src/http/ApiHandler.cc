/*
 * Serves the JSON API over the ControlSystem. handle routes the target to the variable list, to
 * reads or writes of a single variable, or to info, overview and stats. The variable list and the
 * overview are built once, in the constructor. A RequestError thrown on any route becomes a JSON
 * error with its status, and a failed PUT is also counted as refused. A write is checked for
 * permission, decoded, passed to the WriteGate, and answered at once or with 202 and an
 * awaitDecision callback that settle polls.
 */
#include "Corvane/Cs/http/ApiHandler.h"

#include "Corvane/Cs/Json.h"
#include "Corvane/Cs/ValueCodec.h"
#include "Corvane/Cs/http/Url.h"

#include <Corvane/ControlSystem.h>
#include <Corvane/Logger.h>
#include <Corvane/StatusOutput.h>

#include <cctype>
#include <thread>

namespace Corvane::Cs {

  namespace {
    constexpr std::string_view variablesPrefix = "/api/variables";

    /// Compares without an early exit, so that the time taken tells nothing about the token.
    bool constantTimeEqual(std::string_view given, std::string_view token) {
      // A length mismatch already marks a difference. The loop runs over the given length only,
      // reading '\0' past the end of the token, so its time depends on the given string's length,
      // not on where the strings differ.
      unsigned difference = given.size() == token.size() ? 0 : 1;
      for(std::size_t i = 0; i < given.size(); ++i) {
        char expected = i < token.size() ? token[i] : '\0';
        difference |= static_cast<unsigned char>(given[i] ^ expected);
      }
      return difference == 0;
    }

    bool wantsBinary(const HttpRequest& request, const std::string& query) {
      // An explicit format parameter wins over the Accept header: "format=json" gives JSON even
      // when octet-stream is accepted.
      auto format = Url::queryParameter(query, "format");
      if(format == "binary") return true;
      if(!format.empty()) return false;
      return request.accept.find("application/octet-stream") != std::string::npos;
    }
  } // namespace

  HttpResponse HttpResponse::error(int status, const std::string& message) {
    HttpResponse response;
    response.status = status;
    response.body = "{\"error\":";
    // The message is cut to maxMessageBytes before it is quoted into the body.
    Json::appendQuoted(response.body, RequestError::excerpt(message, RequestError::maxMessageBytes));
    response.body += '}';
    return response;
  }

  ApiHandler::ApiHandler(ControlSystem& controlSystem, const ServerOptions& options, WriteCounters& counters)
  : _controlSystem(controlSystem), _options(options), _counters(counters), _gate(counters) {
    // the station's name and the names of the status values head the list, so that a client
    // (the operator page) needs no copy of them
    _variableList = "{\"application\":";
    Json::appendQuoted(_variableList, _options.applicationName);
    _variableList += ",\"statusNames\":[";
    for(auto status : {StatusOutput::OK, StatusOutput::FAULT, StatusOutput::OFF, StatusOutput::WARNING}) {
      // A comma goes before every name but OK's, which is correct only as long as OK stays first
      // in the list.
      if(status != StatusOutput::OK) _variableList += ',';
      Json::appendQuoted(_variableList, StatusOutput::toString(status));
    }
    _variableList += "],\"variables\":[";
    bool first = true;
    // Variables appear in the order that variables() yields them.
    for(auto& [path, variable] : _controlSystem.variables()) {
      if(!first) _variableList += ',';
      first = false;
      ValueCodec::appendMetadata(_variableList, *variable);
    }
    _variableList += "]}";
    _overview = overviewDocument();
  }

  // Drops items whose path is not served, and references that are not served. Sections left
  // without items are omitted. Value names become an object keyed by the number as text, for
  // example 0 → "off" becomes {"0":"off"}.
  std::string ApiHandler::overviewDocument() const {
    std::string out = "{\"sections\":[";
    bool firstSection = true;
    for(const auto& section : _controlSystem.overview()) {
      std::string items;
      for(const auto& item : section.items) {
        if(!_controlSystem.has(item.path)) continue;
        items += items.empty() ? "{\"label\":" : ",{\"label\":";
        Json::appendQuoted(items, item.label);
        items += ",\"path\":";
        Json::appendQuoted(items, item.path);
        if(!item.reference.empty() && _controlSystem.has(item.reference)) {
          items += ",\"reference\":";
          Json::appendQuoted(items, item.reference);
        }
        if(!item.valueNames.empty()) {
          items += ",\"valueNames\":{";
          for(std::size_t i = 0; i < item.valueNames.size(); ++i) {
            if(i) items += ',';
            Json::appendQuoted(items, std::to_string(item.valueNames[i].first));
            items += ':';
            Json::appendQuoted(items, item.valueNames[i].second);
          }
          items += '}';
        }
        items += '}';
      }
      if(items.empty()) continue;
      out += firstSection ? "{\"title\":" : ",{\"title\":";
      firstSection = false;
      Json::appendQuoted(out, section.title);
      out += ",\"items\":[" + items + "]}";
    }
    return out + "]}";
  }

  // "/apix" is not an API target; only "/api" itself or paths under "/api/" are.
  bool ApiHandler::isApiTarget(const std::string& target) { return target == "/api" || target.starts_with("/api/"); }

  HttpResponse ApiHandler::handle(const HttpRequest& request) {
    try {
      auto [path, query] = Url::splitTarget(request.target);
      if(path == variablesPrefix || path == std::string(variablesPrefix) + "/") {
        if(request.method != "GET") throw RequestError(405, "the variable list can only be read (GET)");
        HttpResponse response;
        response.body = _variableList;
        return response;
      }
      if(path.starts_with(std::string(variablesPrefix) + "/")) {
        // The variable path keeps its leading slash: "/api/variables/a/b" gives "/a/b".
        std::string variablePath = path.substr(variablesPrefix.size());
        if(request.method == "GET") return getValue(variablePath, request, query);
        if(request.method == "PUT") return putValue(variablePath, request);
        // This 405 is returned directly rather than thrown, so it carries an Allow header and is
        // not counted as a refused PUT.
        auto response = HttpResponse::error(405,
            "variables are read with GET and written with PUT, not " + RequestError::excerpt(request.method));
        response.headers.emplace_back("Allow", "GET, PUT");
        return response;
      }
      if(path == "/api/info") {
        if(request.method != "GET") throw RequestError(405, "/api/info can only be read (GET)");
        HttpResponse response;
        response.body = std::string("{\"readOnly\":") + (_options.readOnly ? "true" : "false") +
            ",\"tokenRequired\":" + (_options.token.empty() ? "false" : "true") +
            ",\"variables\":" + std::to_string(_controlSystem.variables().size()) + "}";
        return response;
      }
      if(path == "/api/overview") {
        if(request.method != "GET") throw RequestError(405, "/api/overview can only be read (GET)");
        HttpResponse response;
        response.body = _overview;
        return response;
      }
      if(path == "/api/stats") {
        if(request.method != "GET") throw RequestError(405, "/api/stats can only be read (GET)");
        HttpResponse response;
        // The statistics callback is optional; without it the answer is an empty object.
        response.body = _statistics ? _statistics() : "{}";
        return response;
      }
      // Any other path under /api gets 404, with the path cut short in the message.
      throw RequestError(404, "no such API resource: " + RequestError::excerpt(path));
    }
    catch(RequestError& e) {
      // Every PUT that ends in a RequestError, from any check inside putValue, counts as refused.
      if(request.method == "PUT") _counters.refused.fetch_add(1, std::memory_order_relaxed);
      return HttpResponse::error(e.status(), e.what());
    }
  }

  // JSON is the default. The binary form sends the raw element bytes, with type, element count and
  // stamp in headers. The stamp is read by building its JSON and parsing it back. With no value
  // yet, valid is false, the version is 0 and no time header is sent.
  HttpResponse ApiHandler::getValue(const std::string& path, const HttpRequest& request, const std::string& query) {
    if(!_controlSystem.has(path)) throw RequestError(404, "no process variable at path " + RequestError::excerpt(path));
    auto& variable = _controlSystem.variable(path);
    auto value = variable.latestValue();
    HttpResponse response;
    if(!wantsBinary(request, query)) {
      response.body = ValueCodec::valueDocument(variable, value);
      return response;
    }
    // Types without a binary form are refused with 400 instead of falling back to JSON.
    if(!ValueCodec::hasBinaryForm(variable.type())) {
      throw RequestError(400, path + " is of type " + std::string(dataTypeName(variable.type())) +
          ", which has no binary form; ask for JSON");
    }
    response.contentType = "application/octet-stream";
    response.headers.emplace_back("X-Corvane-Type", std::string(dataTypeName(variable.type())));
    response.headers.emplace_back("X-Corvane-Elements", std::to_string(variable.nElements()));
    if(value) {
      auto bytes = ValueCodec::rawBytes(value);
      response.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      std::string stamp = "{";
      ValueCodec::appendStamp(stamp, value);
      stamp += '}';
      auto parsed = Json::parse(stamp);
      response.headers.emplace_back("X-Corvane-Valid", parsed.find("valid")->asBoolean() ? "true" : "false");
      response.headers.emplace_back("X-Corvane-Version", parsed.find("version")->text());
      response.headers.emplace_back("X-Corvane-Time", parsed.find("time")->text());
    }
    else {
      response.headers.emplace_back("X-Corvane-Valid", "false");
      response.headers.emplace_back("X-Corvane-Version", "0");
    }
    return response;
  }

  std::optional<std::string_view> ApiHandler::bearerToken(std::string_view authorization) {
    // "Bearer" like every authentication scheme is case-insensitive; one or more spaces follow it
    constexpr std::string_view scheme = "bearer";
    // At least one character must follow the scheme, and it must be a space: "Bearer" alone or
    // "Bearerx" gives nullopt.
    if(authorization.size() <= scheme.size() || authorization[scheme.size()] != ' ') return std::nullopt;
    for(std::size_t i = 0; i < scheme.size(); ++i) {
      if(std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return std::nullopt;
    }
    auto credentials = authorization.substr(scheme.size());
    auto first = credentials.find_first_not_of(" \t");
    auto last = credentials.find_last_not_of(" \t");
    // A header of only the scheme and blanks, such as "Bearer   ", yields an empty token that is
    // present, unlike nullopt. Surrounding spaces and tabs are stripped, so "bearer abc " gives
    // "abc".
    if(first == std::string_view::npos) return std::string_view();
    return credentials.substr(first, last + 1 - first);
  }

  bool ApiHandler::holdsToken(const std::string& authorization) const {
    // Without a configured token no header can match.
    if(_options.token.empty()) return false;
    auto given = bearerToken(authorization);
    return given && constantTimeEqual(*given, _options.token);
  }

  bool ApiHandler::mayWrite(const std::string& authorization) const {
    // With no token configured, any client may write unless the server is read-only.
    return !_options.readOnly && (_options.token.empty() || holdsToken(authorization));
  }

  // The message follows the first check that fails: read-only, then a missing Bearer header, then
  // a mismatch. An empty token therefore reads as a mismatch.
  void ApiHandler::checkWriteAllowed(const HttpRequest& request) const {
    if(mayWrite(request.authorization)) return;
    if(_options.readOnly) throw RequestError(403, "the server is read-only (started with --read-only)");
    if(!bearerToken(request.authorization)) {
      throw RequestError(403, "writes need the server's token (header \"Authorization: Bearer <token>\")");
    }
    throw RequestError(403, "the token given does not match the server's token");
  }

  HttpResponse ApiHandler::writeAnswer(const WriteGate::PendingWrite& write, bool shuttingDown) {
    HttpResponse response;
    const auto& variable = write.variable();
    std::string writtenJson;
    ValueCodec::appendJsonElements(writtenJson, write.written(), variable.nElements() != 1);
    const auto outcome = write.outcome();
    // Undecided writes answer 202 with the written value and a message saying whether the station
    // is shutting down.
    if(outcome.decision == WriteGate::Decision::pending) {
      response.status = 202;
      response.body = "{\"path\":";
      Json::appendQuoted(response.body, variable.path());
      response.body += ",\"written\":" + writtenJson + ",\"decision\":\"pending\",\"message\":";
      Json::appendQuoted(response.body, shuttingDown
              ? "accepted; the station is shutting down before the module that decides about " + variable.path() +
                  " answered: its decision is not known"
              : "accepted; the module that decides about " + variable.path() +
                  " has not answered yet: the value in force follows on the variable");
      response.body += '}';
      return response;
    }
    const bool taken = outcome.decision == WriteGate::Decision::taken;
    // Built from the value in force, so a write that was set back shows the value that was kept.
    response.body = ValueCodec::valueDocument(variable, outcome.inForce);
    // Relies on valueDocument ending in its closing brace, which is put back at the end after the
    // extra members.
    response.body.pop_back(); // the closing brace
    response.body += ",\"written\":" + writtenJson + ",\"decision\":";
    response.body += taken ? "\"taken\"" : "\"setBack\"";
    if(!taken) {
      auto reason = write.setBackReason();
      if(!reason.empty()) {
        response.body += ",\"reason\":";
        Json::appendQuoted(response.body, reason);
      }
    }
    // a configuration key that a module makes writable starts at the key's value at every start
    if(auto source = variable.configurationSource(); !source.empty()) {
      response.body += ",\"saved\":false,\"note\":";
      Json::appendQuoted(response.body, "in force until the next start, which starts at the " + source +
              " again: a change of it is not saved");
    }
    response.body += '}';
    return response;
  }

  // Polls awaitDecision until it returns an answer. Once the deadline passes, it is asked with
  // boundPassed and then always answers, which ends the loop. meanwhile runs between polls;
  // without it the thread sleeps decisionPoll. A response with no awaitDecision is returned as it
  // is.
  HttpResponse ApiHandler::settle(HttpResponse response, const std::function<void()>& meanwhile) {
    const auto deadline = std::chrono::steady_clock::now() + decisionWait;
    while(response.awaitDecision) {
      const auto waiting = std::chrono::steady_clock::now() >= deadline ? HttpResponse::Waiting::boundPassed
                                                                         : HttpResponse::Waiting::on;
      if(auto answer = response.awaitDecision(waiting)) return std::move(*answer);
      if(meanwhile) meanwhile();
      else std::this_thread::sleep_for(decisionPoll);
    }
    return response;
  }

  // The order of checks gives 404 for an unknown path, then 403 for a missing permission, then the
  // writable check, then decoding. Octet-stream is decoded as binary, anything else as JSON.
  HttpResponse ApiHandler::putValue(const std::string& path, const HttpRequest& request) {
    if(!_controlSystem.has(path)) throw RequestError(404, "no process variable at path " + RequestError::excerpt(path));
    checkWriteAllowed(request);
    auto& variable = _controlSystem.variable(path);
    WriteGate::checkWritable(variable, path);
    AnyVector value;
    if(request.contentType.starts_with("application/octet-stream")) {
      value = ValueCodec::decodeBinary(
          request.body, variable.type(), variable.nElements(), path, ValueCodec::nanFormOf(variable));
    }
    else {
      Json document;
      try {
        document = Json::parse(request.body);
      }
      catch(runtime_error& e) {
        throw RequestError(400, std::string("the body is not valid JSON: ") + e.what());
      }
      const Json* written = &document;
      if(document.isObject()) {
        written = document.find("value");
        // An object must hold exactly one member, "value"; {"value":1,"x":2} is refused with 400.
        if(!written || document.members().size() != 1) {
          throw RequestError(400, "the body must be a JSON value or an object {\"value\": ...}");
        }
      }
      value = ValueCodec::decodeJson(
          *written, variable.type(), variable.nElements(), path, ValueCodec::nanFormOf(variable));
    }
    auto write = _gate.write(variable, std::move(value), path);
    // answered at once where no module decides, or where the deciding modules were quick
    auto response = writeAnswer(write);
    // Only a 202 needs the deferred answer; a decided write is final at once.
    if(response.status != 202) return response;
    using Waiting = HttpResponse::Waiting;
    // The callback holds its own copy of the write. It returns nothing only while it is still
    // waiting and no decision has come; otherwise it answers, noting a shutdown if that is why it
    // was asked.
    response.awaitDecision = [write](Waiting waiting) -> std::optional<HttpResponse> {
      if(waiting == Waiting::on && !write.isDecided()) return std::nullopt;
      return writeAnswer(write, waiting == Waiting::shuttingDown);
    };
    return response;
  }

} // namespace Corvane::Cs
