#include "ca/CaContext.h"

#include "Corvane/Cs/ca/CaDbr.h"

namespace Corvane::Cs {

  namespace {
    const void* identityOf(const SharedValue& value) {
      if(!value) return nullptr;
      return value.visit([](auto& v) -> const void* { return &v; });
    }

    /// GR and CTRL of a channel whose limits follow other variables change without its value: never cached.
    bool hasBoundLimits(const CaChannel& channel, std::uint16_t type) {
      return channel.limits && !channel.limits->boundingVariables().empty() && type / 7 >= CaProtocol::gr;
    }
  } // namespace

  CaContext::Encoded CaContext::encoded(
      std::size_t channelId, const SharedValue& value, std::uint16_t type, std::uint32_t count) {
    auto key = std::make_tuple(channelId, type, count);
    auto it = _cache.find(key);
    // the entry holds its value, so that an equal address means the same value
    if(it != _cache.end() && value && identityOf(it->second.value) == identityOf(value)) {
      ++cacheHits;
      return it->second.encoded;
    }
    auto payload = std::make_shared<std::string>();
    Encoded result;
    const auto& channel = channels.at(channelId);
    if(CaDbr::converts(channel, value, type, count)) {
      result.count = CaDbr::encode(*payload, channel, value, type, count);
    }
    else {
      result.status = CaProtocol::noConversion;
      result.count = count == 0 ? CaDbr::currentCount(channel, value) : count;
      payload->assign(CaProtocol::padded(CaDbr::structureSize(type, result.count)), '\0');
    }
    result.payload = std::move(payload);
    ++encodings;
    if(!value || hasBoundLimits(channels.at(channelId), type)) return result;
    if(_cache.size() >= maxCacheEntries || _cacheBytes >= maxCacheBytes) {
      _cache.clear();
      _cacheBytes = 0;
    }
    // counted twice for the value it holds, which is about as large
    _cacheBytes += 2 * result.payload->size();
    _cache[key] = CacheEntry{value, result};
    return result;
  }

} // namespace Corvane::Cs
