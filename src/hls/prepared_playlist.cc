#include "hls/prepared_playlist.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/prefault.h"
#include "hls/playlist_text.h"

namespace mirla::hls {
namespace {

void append_decimal(std::string& out, uint64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

PreparedPlaylist PreparedPlaylist::write(std::span<const mp4::Segment> segments, size_t planned, PlaylistForm form,
                                         std::string& scratch) {
  PreparedPlaylist prepared;
  prepared.listed_ = segments.size();
  prepared.planned_ = planned;
  std::string& out = scratch;
  out.clear();
  reserve_prefaulted(out, 128 + form.key_url.size() + segments.size() * 40);
  if (form.with_session) {
    prepared.sid_at_.reserve(segments.size());
    prefault_for_writing(prepared.sid_at_.data(), prepared.sid_at_.capacity() * sizeof(size_t));
  }

  out += "#EXTM3U\r\n#EXT-X-VERSION:";
  append_decimal(out, form.version);
  out += "\r\n#EXT-X-TARGETDURATION:";
  append_decimal(out, target_duration(form.segment_duration, segments));
  out += "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  if (!form.key_url.empty()) {
    out += "#EXT-X-KEY:METHOD=AES-128,URI=\"";
    out += form.key_url;
    out += "\"\r\n";
  }
  // Plans cut at a fixed key-frame interval repeat one duration over and
  // over: the head of its lines is made once per run, and each line is that
  // head and one piece made of the number and the line's end.
  float last_duration = 0;
  std::string head;
  const std::string_view tail = form.with_session ? ".ts?sid=" : ".ts\r\n";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 || std::memcmp(&segments[i].duration, &last_duration, sizeof last_duration) != 0) {
      last_duration = segments[i].duration;
      head = "#EXTINF:" + format_duration(last_duration) + ",\r\nmedia_";
    }
    out += head;
    char piece[32];
    char* end = std::to_chars(piece, piece + 20, i).ptr;
    end = std::copy(tail.begin(), tail.end(), end);
    out.append(piece, end);
    if (form.with_session) {
      prepared.sid_at_.push_back(out.size());
      out += "\r\n";
    }
  }
  out += "#EXT-X-ENDLIST";
  // Kept with the movie: new memory, mapped in before the copy.
  reserve_prefaulted(prepared.text_, out.size());
  prepared.text_.assign(out);
  prepared.form_ = std::move(form);
  return prepared;
}

std::string PreparedPlaylist::with_session_id(std::string_view sid, std::string buffer) const {
  std::string reply = std::move(buffer);
  if (sid_at_.empty()) {
    reply.clear();
    reserve_prefaulted(reply, text_.size());
    reply.assign(text_);
    return reply;
  }
  // The length is returned as counted here, not as handed to the callback:
  // GCC 12's libstdc++ hands over the grown capacity when it reallocates.
  const size_t length = text_.size() + sid_at_.size() * sid.size();
  reply.clear();
  reserve_prefaulted(reply, length);
  reply.resize_and_overwrite(length, [&](char* out, size_t) {
    const char* text = text_.data();
    size_t from = 0;
    for (size_t at : sid_at_) {
      std::memcpy(out, text + from, at - from);
      out += at - from;
      std::memcpy(out, sid.data(), sid.size());
      out += sid.size();
      from = at;
    }
    std::memcpy(out, text + from, text_.size() - from);
    return length;
  });
  return reply;
}

size_t PreparedPlaylist::bytes() const {
  return sizeof(*this) + text_.capacity() + sid_at_.capacity() * sizeof(size_t) + form_.key_url.capacity();
}

}  // namespace mirla::hls
