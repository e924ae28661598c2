#include "core/address_list.h"

namespace mirla {
namespace {

// Cuts at every '.' into at most five pieces; more than four parts is never
// a match for a four-part entry, so counting stops there.
size_t split_dotted(std::string_view text, std::array<std::string_view, 5>& parts) {
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos || count == parts.size()) return count;
    start = dot + 1;
  }
}

}  // namespace

AddressEntry::AddressEntry(std::string text) : text_(std::move(text)) {
  std::array<std::string_view, 5> parts;
  const size_t count = split_dotted(text_, parts);
  // A fifth piece means five or more parts: not a four-part entry.
  if (count != 4) return;
  four_parts_ = true;
  for (size_t i = 0; i < 4; ++i) {
    parts_[i] = std::string(parts[i]);
    if (parts[i] == "*") star_mask_ |= 1u << i;
  }
}

bool AddressEntry::matches(std::string_view ip) const {
  if (ip == text_) return true;
  if (!four_parts_ || star_mask_ == 0) return false;
  std::array<std::string_view, 5> ip_parts;
  if (split_dotted(ip, ip_parts) != 4) return false;
  // One "*" part at a time stands in for the address's part; every other
  // part must be equal, a "*" of the entry included.
  for (size_t star = 0; star < 4; ++star) {
    if (!(star_mask_ & (1u << star))) continue;
    bool equal = true;
    for (size_t i = 0; i < 4 && equal; ++i) equal = i == star || ip_parts[i] == parts_[i];
    if (equal) return true;
  }
  return false;
}

AddressList AddressList::parse(const std::string& text) {
  AddressList list;
  for (auto& entry : split_address_list(text)) list.entries_.emplace_back(std::move(entry));
  return list;
}

bool AddressList::any_matches(std::string_view ip) const {
  for (const auto& entry : entries_)
    if (entry.matches(ip)) return true;
  return false;
}

bool check_remote_ip(std::string_view ip, const AddressList& white_list, const AddressList& black_list) {
  if (!white_list.empty()) return white_list.any_matches(ip);
  if (!black_list.empty()) return !black_list.any_matches(ip);
  return true;
}

std::vector<std::string> split_address_list(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace mirla
