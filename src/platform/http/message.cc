/*
 * Builds a bare HTTP/1.1 response holding only the status and body.
 */
#include "platform/http/message.h"

namespace mirla::http {

Response make_response(unsigned status, std::string body) {
  Response res;
  res.result(status);
  res.version(11);
  res.body() = std::move(body);
  return res;
}

}  // namespace mirla::http
