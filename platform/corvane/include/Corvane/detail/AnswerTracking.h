// The deliveries that answer one write of the control system, followed through the application:
// the write's own deliveries to the modules that decide about it, and every delivery of the same
// version to a deciding module that a module makes while it answers (a module that publishes a
// value derived from the write, whose readers may refuse it by writing back). A write is answered
// once every one of them is. Followed only while a receipt of the write is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::detail {

  class ReceiveChannel;

  class AnswerTracking {
   public:
    /// The channel of one deciding module and the arrival number of the value delivered to it.
    struct Delivery {
      std::shared_ptr<ReceiveChannel> channel;
      std::uint64_t sequence{0};
    };

    /// Starts following the deliveries of `version`; they end with the returned object.
    static std::shared_ptr<AnswerTracking> follow(std::uint64_t version);

    /// The tracking of `version` while it is followed, else null.
    static std::shared_ptr<AnswerTracking> followed(std::uint64_t version);

    /// Notes a delivery of `version` to a deciding module's channel, if a write of that version is followed.
    static void noteDelivery(std::uint64_t version, const std::shared_ptr<ReceiveChannel>& channel);
    /// Whether any write is followed (a cheap test before noteDelivery()).
    static bool anyFollowed();

    /// Whether any delivery was followed.
    bool hasDeliveries() const;
    /// Whether every delivery followed has been answered.
    bool isAnswered() const;

    explicit AnswerTracking(std::uint64_t version) : _version(version) {}
    ~AnswerTracking();
    AnswerTracking(const AnswerTracking&) = delete;
    AnswerTracking& operator=(const AnswerTracking&) = delete;

   private:
    void add(const std::shared_ptr<ReceiveChannel>& channel);

    std::uint64_t _version;
    mutable std::mutex _mutex;
    std::vector<Delivery> _deliveries;
  };

} // namespace Corvane::detail
