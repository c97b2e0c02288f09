/*
 * Keeps keys in a map by address, with a deque of arrival order. A key sent again for a known
 * address is overwritten in place and keeps its place in that order.
 */
#include "media/cache/CacheKeys.h"

#include <algorithm>

namespace ravo::media {

void CacheKeys::Add(const std::string& address, std::string_view key) {
  if (key.size() != sizeof(AesBlock)) return;
  if (!keys_.count(address)) {
    if (keys_.size() >= kMaxKeys) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(address);
  }
  std::copy(key.begin(), key.end(), keys_[address].begin());
}

const AesBlock* CacheKeys::Find(const std::string& address) const {
  auto found = keys_.find(address);
  return found == keys_.end() ? nullptr : &found->second;
}

}  // namespace ravo::media
