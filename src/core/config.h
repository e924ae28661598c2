/*
 * Declares the configuration records, the functions that read and write them, and, for each
 * record, a RecordTraits specialisation that pairs its JSON key names with its members. Nested
 * records such as ServerConf inside RootConf are handled through their own traits, so the JSON
 * nests the same way the structs do. Every record has defaulted equality, which compares all
 * members.
 */
#pragma once

// Configuration records and their files below "conf".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_record.h"

namespace mirla {

struct TcpPort {
  std::string ip_addr;
  uint16_t port = 0;
  bool operator==(const TcpPort&) const = default;
};

struct ServerConf {
  TcpPort hls;
  TcpPort web;
  bool operator==(const ServerConf&) const = default;
};

struct RootConf {
  ServerConf server;
  /// Memory for parsed movies and their segment plans, in MiB; the built-in
  /// budget when the file does not name one. Written back only when set.
  std::optional<uint32_t> movie_cache_mib;
  bool operator==(const RootConf&) const = default;
};

/// Body of the port-change request; not stored in a file.
struct HttpTcpPort {
  // Stored under the key "http", as its RecordTraits below give.
  TcpPort http;
  bool operator==(const HttpTcpPort&) const = default;
};

struct HlsConf {
  uint32_t segment_duration = 0;  // milliseconds
  bool cross_domain = false;
  bool cdn_origin = false;
  uint8_t version = 0;
  bool operator==(const HlsConf&) const = default;
};

struct SecurityConf {
  // Address lists are kept in their stored text form, comma-separated; AddressList::parse turns
  // them into matching form.
  std::string ip_white_list;
  std::string ip_black_list;
  bool token_protect = false;
  std::string shared_key;
  std::string callback_url;
  bool operator==(const SecurityConf&) const = default;
};

struct AppConf {
  std::string created;
  std::string storage_dir;
  HlsConf hls;
  SecurityConf security;
  bool operator==(const AppConf&) const = default;
};

struct AesKey {
  std::string key;
  std::string url;
  bool operator==(const AesKey&) const = default;
};

// kInvalid means the text was read and is UTF-8, but read_record rejected it.
enum class ServerConfError { kUnreadable, kInvalid };

/// Reads conf/server.json. Unreadable covers missing, unreadable and not UTF-8.
std::expected<RootConf, ServerConfError> read_server_conf(const std::string& path);

// These parse text that is already read; the error is the JSON reader's, whose describe() gives
// the message that application loading reports.
std::expected<AppConf, json::JsonError> parse_app_conf(std::string_view text);
std::expected<AesKey, json::JsonError> parse_aes_key(std::string_view text);

/// Serialises in the written form and replaces the file's content.
std::expected<void, std::error_code> write_root_conf(const std::string& path, const RootConf& conf);
// Writes json::write_indented output through replace_file, so the file holds indented JSON.
std::expected<void, std::error_code> write_app_conf(const std::string& path, const AppConf& conf);

}  // namespace mirla

namespace mirla::json {
// The key strings in these field lists are the names the files must use, so renaming one changes
// the file format.
template <>
struct RecordTraits<TcpPort> {
  static constexpr auto fields = std::make_tuple(Field{"ip_addr", &TcpPort::ip_addr}, Field{"port", &TcpPort::port});
};
template <>
struct RecordTraits<ServerConf> {
  static constexpr auto fields = std::make_tuple(Field{"hls", &ServerConf::hls}, Field{"web", &ServerConf::web});
};
template <>
struct RecordTraits<RootConf> {
  static constexpr auto fields =
      std::make_tuple(Field{"server", &RootConf::server}, Field{"movie_cache_mib", &RootConf::movie_cache_mib});
};
template <>
struct RecordTraits<HttpTcpPort> {
  static constexpr auto fields = std::make_tuple(Field{"http", &HttpTcpPort::http});
};
template <>
struct RecordTraits<HlsConf> {
  // The keys are listed in the members' declaration order.
  static constexpr auto fields =
      std::make_tuple(Field{"segment_duration", &HlsConf::segment_duration},
                      Field{"cross_domain", &HlsConf::cross_domain}, Field{"cdn_origin", &HlsConf::cdn_origin},
                      Field{"version", &HlsConf::version});
};
template <>
struct RecordTraits<SecurityConf> {
  static constexpr auto fields = std::make_tuple(
      Field{"ip_white_list", &SecurityConf::ip_white_list}, Field{"ip_black_list", &SecurityConf::ip_black_list},
      Field{"token_protect", &SecurityConf::token_protect}, Field{"shared_key", &SecurityConf::shared_key},
      Field{"callback_url", &SecurityConf::callback_url});
};
template <>
struct RecordTraits<AppConf> {
  static constexpr auto fields =
      std::make_tuple(Field{"created", &AppConf::created}, Field{"storage_dir", &AppConf::storage_dir},
                      Field{"hls", &AppConf::hls}, Field{"security", &AppConf::security});
};
template <>
struct RecordTraits<AesKey> {
  // Both members are read as plain strings; no format is checked at this level.
  static constexpr auto fields = std::make_tuple(Field{"key", &AesKey::key}, Field{"url", &AesKey::url});
};
}  // namespace mirla::json
