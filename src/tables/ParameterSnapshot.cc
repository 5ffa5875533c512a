/*
 * Keeps a copy of each parameter input's value: numbers as raw bytes packed into one byte buffer,
 * and texts in one string vector, with an Entry per input giving its offset and size. The
 * constructor lays out both buffers once and then calls update to fill them. update and unchanged
 * compare the live accessor value with the stored copy, using memcmp for numbers and element-wise
 * equality for texts.
 */
#include "tables/ParameterSnapshot.h"

#include <Corvane/Exception.h>
#include <Corvane/Types.h>
#include <Corvane/detail/Nodes.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace TableGeneration {

  namespace {

    /// The typed value of an input, which lives in its accessor.
    template<class T>
    const std::vector<T>& valueOf(const Corvane::VariableNetworkNode& input) {
      // T must be the input's actual value type; callers get it from callForType or from the
      // string check.
      return static_cast<const Corvane::detail::TypedAccessorNode<T>&>(*input.accessorNode()).readable();
    }

  } // namespace

  ParameterSnapshot::ParameterSnapshot(const std::vector<Corvane::VariableNetworkNode>& inputs) {
    _entries.reserve(inputs.size());
    for(const auto& input : inputs) {
      const auto type = input.getValueType();
      if(type == Corvane::DataType::nodata) {
        // An input without a value has nothing to snapshot, so construction fails here.
        throw Corvane::logic_error("Parameter input without a value: " + input.getPath());
      }
      const auto n = input.getNumberOfElements();
      if(type == Corvane::DataType::string) {
        // For text entries, offset and size count strings, so size is the element count.
        _entries.push_back({input, _texts.size(), n, true});
        _texts.resize(_texts.size() + n);
        continue;
      }
      // For example, 4 double elements take 32 bytes.
      const auto size = Corvane::callForType(type, [n](auto sample) { return n * sizeof(sample); });
      _entries.push_back({input, _bytes.size(), size, false});
      _bytes.resize(_bytes.size() + size);
    }
    update();
  }

  const std::byte* ParameterSnapshot::bytesOf(const Corvane::VariableNetworkNode& input) {
    return Corvane::callForType(input.getValueType(), [&input](auto sample) -> const std::byte* {
      using T = decltype(sample);
      // Only plain numeric types can be compared and copied bytewise; anything else throws.
      if constexpr(std::is_trivially_copyable_v<T> && !std::is_same_v<T, Corvane::Void>) {
        return reinterpret_cast<const std::byte*>(valueOf<T>(input).data());
      } else {
        throw Corvane::logic_error("Not a numeric parameter input: " + input.getPath());
      }
    });
  }

  const std::vector<std::string>& ParameterSnapshot::textsOf(const Corvane::VariableNetworkNode& input) {
    return valueOf<std::string>(input);
  }

  bool ParameterSnapshot::holds(const Entry& e) const {
    if(e.isText) {
      const auto& now = textsOf(e.input);
      // This compares as many strings as the live value holds, starting at the entry's offset.
      return std::equal(now.begin(), now.end(), _texts.begin() + static_cast<std::ptrdiff_t>(e.offset));
    }
    return std::memcmp(bytesOf(e.input), _bytes.data() + e.offset, e.size) == 0;
  }

  bool ParameterSnapshot::update() {
    bool changed = false;
    for(const auto& e : _entries) {
      // Every entry is visited, even after one has changed, so the whole snapshot is brought up to
      // date in one pass.
      if(holds(e)) continue;
      if(e.isText) {
        const auto& now = textsOf(e.input);
        std::copy(now.begin(), now.end(), _texts.begin() + static_cast<std::ptrdiff_t>(e.offset));
      } else {
        std::memcpy(_bytes.data() + e.offset, bytesOf(e.input), e.size);
      }
      changed = true;
    }
    return changed;
  }

  bool ParameterSnapshot::unchanged(const Corvane::TransferElementID& input) const {
    const auto e =
        std::ranges::find_if(_entries, [&input](const Entry& entry) { return entry.input.getId() == input; });
    // An id with no entry counts as unchanged.
    return e == _entries.end() || holds(*e);
  }

} // namespace TableGeneration
