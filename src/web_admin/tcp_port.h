#pragma once

// The streaming server's listening address as conf/server.json holds it:
// read, and rewritten for the next start. The web manager server's own
// address is neither shown nor changed here.

#include <cstdint>

#include "core/config.h"
#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

struct TcpPortMessage {
  uint16_t code = 200;
  HttpTcpPort data;
};

namespace tcp_port {

/// GET /server/tcpPort: 200 {"code":200,"data":{"http":{"ip_addr":..,"port":..}}}
/// or 500 "can not get tcp port info".
http::Response read(const AdminState& state);

/// POST /server/tcpPort: replaces server.hls in conf/server.json; 200 "save
/// tcp port success" or 500 "save tcp port fail". The running servers keep
/// their addresses until the next start.
http::Response save(const AdminState& state, const HttpTcpPort& body);

}  // namespace tcp_port
}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::TcpPortMessage> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::TcpPortMessage::code},
                                                 Field{"data", &web_admin::TcpPortMessage::data});
};
}  // namespace mirla::json
