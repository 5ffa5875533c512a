// The HTTP API of the control-system server, apart from sockets: takes a parsed request and
// gives the response. Every refusal (400 malformed or wrong value, 403 not allowed, 404 unknown,
// 405 wrong method) carries a JSON body {"error": "<what was wrong>"} and changes nothing; a value
// that a module's write check refuses (ScalarAccessor::addWriteCheck) is refused with 400 naming
// the rule, before anything is written.
//
// The answer to an accepted write is the station's decision, never a value older than the write:
// the value document of the value in force after the write, with "written" (the value written) and
// "decision": "taken" when the value in force is the written one, "setBack" when the module that
// decides about it kept another value or a later write replaced it (with "reason": the rule the write
// broke as the module gives it, else the framework's words, see WriteReceipt). A write of a configuration
// key that a module makes writable also carries "saved": false and a "note" that the change holds until
// the next start, which starts at the key's value again. Where a module
// decides (see WriteReceipt), the answer waits for it, at most decisionWait: the response then
// carries awaitDecision, which the network thread asks again until it gives the answer. When the
// bound passes first, the answer is 202 with "decision": "pending", "written" and a "message"
// saying so, and no "value": the client follows the variable for the value in force.
//
// GET /api/overview gives the application's overview (see Corvane/Overview.h) as {"sections": [{"title",
// "items": [{"label", "path", "reference", "valueNames": {"<value>": "<name>", ...}}]}]} (a reference and
// value names only where the item has them), with only the variables that the application has (a module
// that the configuration leaves out leaves out its items, and a section left without items goes too).
//
// Called in the network thread only.
#pragma once

#include "Corvane/Cs/ServerOptions.h"
#include "Corvane/Cs/ValueCodec.h"
#include "Corvane/Cs/WriteGate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvane {
  class ControlSystem;
}

namespace Corvane::Cs {

  struct HttpRequest {
    std::string method;        ///< "GET", "PUT", ...
    std::string target;        ///< path and query, e.g. "/api/variables/Ctrl/gain?format=binary"
    std::string authorization; ///< the Authorization header
    std::string accept;
    std::string contentType;
    std::string body;
  };

  struct HttpResponse {
    int status{200};
    std::string contentType{"application/json"};
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    /// A JSON error answer: {"error": message}.
    static HttpResponse error(int status, const std::string& message);

    /// How the answer to a write waits: on for its decision, no longer (its bound has passed), or not
    /// at all (the server is shutting down).
    enum class Waiting { on, boundPassed, shuttingDown };

    /// Set while the answer to a write waits for the modules that decide about it: gives the answer
    /// once they have all answered, or nothing yet; when the wait is over it always gives one, the
    /// pending answer when they have not (its message says why it is over). The response's other
    /// fields are the pending answer.
    std::function<std::optional<HttpResponse>(Waiting)> awaitDecision;
  };

  class ApiHandler {
   public:
    /// How long the answer to a write waits for the modules that decide about it.
    static constexpr std::chrono::milliseconds decisionWait{2000};
    /// How often a waiting answer asks them.
    static constexpr std::chrono::milliseconds decisionPoll{5};

    ApiHandler(ControlSystem& controlSystem, const ServerOptions& options, WriteCounters& counters);

    /// True for targets below "/api/".
    static bool isApiTarget(const std::string& target);

    HttpResponse handle(const HttpRequest& request);

    /// Supplies the body of GET /api/stats.
    void setStatisticsProvider(std::function<std::string()> provider) { _statistics = std::move(provider); }

    /// The credentials of an Authorization header of the "Bearer" scheme (in any letter case),
    /// nullopt for another scheme or none.
    static std::optional<std::string_view> bearerToken(std::string_view authorization);
    /// Whether an Authorization header carries the server's token (false when it has none).
    bool holdsToken(const std::string& authorization) const;
    /// Whether a request with this Authorization header may write: the server is not read-only, and
    /// the header carries the token where the server has one.
    bool mayWrite(const std::string& authorization) const;

    /// The answer to a write, waiting in this thread while it awaits a decision (for callers without
    /// an event loop, and tests): calls `meanwhile` (or sleeps decisionPoll) between the asks.
    static HttpResponse settle(HttpResponse response, const std::function<void()>& meanwhile = {});

   private:
    /// The answer to an accepted write (see above): pending while its decision is,
    /// saying that the server is shutting down with `shuttingDown`.
    static HttpResponse writeAnswer(const WriteGate::PendingWrite& write, bool shuttingDown = false);
    HttpResponse getValue(const std::string& path, const HttpRequest& request, const std::string& query);
    HttpResponse putValue(const std::string& path, const HttpRequest& request);
    void checkWriteAllowed(const HttpRequest& request) const;
    /// The body of GET /api/overview (see above).
    std::string overviewDocument() const;

    ControlSystem& _controlSystem;
    const ServerOptions& _options;
    WriteCounters& _counters;
    WriteGate _gate;
    std::string _variableList;
    std::string _overview;
    std::function<std::string()> _statistics;
  };

} // namespace Corvane::Cs
