#pragma once

// Client address lists of an application, parsed once when the application
// is loaded or saved, and the check every request makes against them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mirla {

/// One entry of an address list. It matches an address equal to its text, or,
/// when it is four dot-separated parts of which some are "*", an address of
/// four parts that equals it once one of those "*" parts is put in place of
/// the address's part (so an entry with two "*" matches no real address, and
/// IPv6 addresses match only equal entries).
class AddressEntry {
 public:
  explicit AddressEntry(std::string text);
  bool matches(std::string_view ip) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool four_parts_ = false;
  std::array<std::string, 4> parts_;
  unsigned star_mask_ = 0;  // bit i: part i is "*"
};

class AddressList {
 public:
  AddressList() = default;
  /// The list form of a setting: cut at every ",", entries untrimmed; the
  /// empty text is the empty list.
  static AddressList parse(const std::string& text);

  bool empty() const { return entries_.empty(); }
  bool any_matches(std::string_view ip) const;

 private:
  std::vector<AddressEntry> entries_;
};

/// True when `ip` may be served. A non-empty white list admits exactly the
/// addresses one of its entries matches (the black list is then ignored);
/// otherwise a non-empty black list refuses the addresses it matches; two
/// empty lists admit everyone. Logs nothing.
bool check_remote_ip(std::string_view ip, const AddressList& white_list, const AddressList& black_list);

/// An address list in list form: cut at every ",", entries untrimmed; the
/// empty text is the empty list.
std::vector<std::string> split_address_list(const std::string& text);

}  // namespace mirla
